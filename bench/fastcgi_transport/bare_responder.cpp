// The reference responder of the front-end benchmark: the FastCGI kit on the same TLS
// transport as quillon, with a plain accept loop and a fixed answer, no request pipeline. Usage: bare_responder
// <listen, e.g. localhost:9100> <threads> <certificate file> [file]. With a file, every request is answered with
// a download head and the file's bytes, copied in chunks of 1 MiB, flushed after each (as quillon serves
// packages). Runs until SIGTERM or SIGINT.

#include <fcntl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcgiapp.h>

#include "cctool/UniqueFd.h"
#include "fastcgi_transport/CertificateFile.h"
#include "fastcgi_transport/Transport.h"

namespace {

const std::string kAnswer =
    "Content-Type: application/json\r\n\r\n"
    "{\"action\":\"getProductVersion\",\"data\":{\"version\":\"10.0.144\"}}";

// `servedFile` null: the fixed answer.
void answer(FCGX_Request& request, const char* servedFile) {
    if (servedFile == nullptr) {
        FCGX_PutStr(kAnswer.data(), static_cast<int>(kAnswer.size()), request.out);
        return;
    }
    static const std::string head =
        "Content-Type: application/exe\r\nContent-Disposition: attachment; filename=package.exe\r\n\r\n";
    FCGX_PutStr(head.data(), static_cast<int>(head.size()), request.out);
    FCGX_FFlush(request.out);
    std::ifstream file(servedFile, std::ios::binary);
    std::vector<char> buffer(1048576);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (file.gcount() <= 0) break;
        if (FCGX_PutStr(buffer.data(), static_cast<int>(file.gcount()), request.out) < 0) break;
        FCGX_FFlush(request.out);
    }
}

void serve(const char* servedFile) {
    FCGX_Request request;
    FCGX_InitRequest(&request, 0, 0);
    for (;;) {
        // As in quillon: the transport's accept hands over a connection whose request is whole, and a kept
        // connection goes back to the transport's poller between requests.
        const int rc = FCGX_Accept_r(&request);
        if (rc < 0) {
            if (cgictl::transportIsShutdownPending()) {
                break;
            }
            continue;
        }
        answer(request, servedFile);
        const int fd = request.ipcFd;
        FCGX_Finish_r(&request);
        if (request.ipcFd >= 0) {
            cgictl::transportPark(fd);
            request.ipcFd = -1;
        }
    }
    FCGX_Free(&request, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <listen> <threads> <certificate file> [file]\n", argv[0]);
        return 2;
    }
    const char* servedFile = argc == 5 ? argv[4] : nullptr;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (FCGX_Init() != 0 || FCGX_OpenSocket(argv[1], 200) < 0) {
        std::fprintf(stderr, "bare_responder: can't listen on %s\n", argv[1]);
        return 1;
    }
    const std::string certificate = argv[3];
    const std::string::size_type slash = certificate.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : certificate.substr(0, slash + 1);
    const std::string name = certificate.substr(slash + 1);
    const cctool::UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    cgictl::writeCertificateFile({folderFd.get(), name, name + ".tmp", certificate}, cgictl::transportCertificatePem());
    std::vector<std::thread> threads;
    for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) {
        threads.emplace_back(serve, servedFile);
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    FCGX_ShutdownPending();
    for (std::thread& t : threads) {
        t.join();
    }
    return 0;
}
