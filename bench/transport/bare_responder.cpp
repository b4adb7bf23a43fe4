// The reference responder of the front-end benchmark: the FastCGI kit on the same TLS
// transport as quillon, with a plain accept loop and a fixed answer, no request pipeline. Usage: bare_responder
// <listen, e.g. localhost:9100> <threads> <certificate file> [answer file] Runs until SIGTERM or SIGINT.
// With an answer file, its bytes (head lines and body) are the answer to every request.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcgiapp.h>

#include "fastcgi_transport/CertificateFile.h"
#include "fastcgi_transport/Transport.h"

namespace {

const char kVersionAnswer[] =
    "Content-Type: application/json\r\n\r\n"
    "{\"action\":\"getProductVersion\",\"data\":{\"version\":\"10.0.144\"}}";

std::mutex acceptMutex;

void serve(const std::string& answer) {
    FCGX_Request request;
    FCGX_InitRequest(&request, 0, 0);
    for (;;) {
        int rc;
        if (request.ipcFd >= 0) {
            // As in quillon: a kept connection is read outside the accept mutex (the kit's
            // classic loop, which holds it there, stalls completely behind HAProxy's keep-conn).
            if (!cgictl::transportWaitReadable(request.ipcFd, std::chrono::milliseconds(1000))) {
                if (cgictl::transportIsShutdownPending()) {
                    break;
                }
                continue;
            }
            cgictl::transportSetAcceptEnabled(false);
            rc = FCGX_Accept_r(&request);
            cgictl::transportSetAcceptEnabled(true);
        } else {
            std::lock_guard<std::mutex> lock(acceptMutex);
            rc = FCGX_Accept_r(&request);
            if (rc < 0 && cgictl::transportIsShutdownPending()) {
                break;
            }
        }
        if (rc < 0) {
            continue;
        }
        FCGX_PutStr(answer.data(), static_cast<int>(answer.size()), request.out);
        FCGX_Finish_r(&request);
    }
    FCGX_Free(&request, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <listen> <threads> <certificate file> [answer file]\n", argv[0]);
        return 2;
    }
    std::string answer = kVersionAnswer;
    if (argc == 5) {
        std::ifstream file(argv[4], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "bare_responder: can't read %s\n", argv[4]);
            return 1;
        }
        answer.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (FCGX_Init() != 0 || FCGX_OpenSocket(argv[1], 200) < 0) {
        std::fprintf(stderr, "bare_responder: can't listen on %s\n", argv[1]);
        return 1;
    }
    cgictl::writeCertificateFile(argv[3], cgictl::transportCertificatePem());
    std::vector<std::thread> threads;
    for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) {
        threads.emplace_back(serve, std::cref(answer));
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    FCGX_ShutdownPending();
    for (std::thread& t : threads) {
        t.join();
    }
    return 0;
}
