#include "fastcgi_transport/ConnectionManager.h"

#include <cstdlib>
#include <sstream>

#include <fcgio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/error_info.hpp>
#include <boost/throw_exception.hpp>

#include "fastcgi_transport/CertificateFile.h"
#include "fastcgi_transport/FcgiRequestSource.h"
#include "fastcgi_transport/Transport.h"
#include "frame/Error.h"
#include "frame/Timer.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComError.h"
#include "trace/Log.h"

namespace cgictl {

namespace {

constexpr unsigned kLastListenWaitMs = 2048;
const auto kAcceptMutexWait = boost::chrono::seconds(2);
constexpr std::chrono::milliseconds kKeptConnectionWait{2000};
constexpr const char* kJsonHead = "Content-Type: application/json\r\n\r\n";

unsigned long handlerThreadNumber() {
    std::ostringstream text;
    text << boost::this_thread::get_id();
    return std::strtoul(text.str().c_str(), nullptr, 16);
}

[[noreturn]] void raise(const std::string& message) {
    BOOST_THROW_EXCEPTION(Error::ConnectionManagerError() << Error::errinfo_message(message));
}

std::string openSslErrorText() {
    char text[1024] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text - 1);
    return text;
}

}  // namespace

ConnectionManager::ConnectionManager(const IConnectionOptions* options, ISessionManager* sessionManager)
    : options_(options), sessionManager_(sessionManager) {
    QLOG_DEBUG << "cgictl::ConnectionManager::ConnectionManager";
}

ConnectionManager::~ConnectionManager() { QLOG_DEBUG << "cgictl::ConnectionManager::~ConnectionManager"; }

void ConnectionManager::run() {
    const int rc = FCGX_Init();
    if (rc == kTransportTlsFailed) {
        QLOG_DEBUG << "SSL init error: " << openSslErrorText();
    }
    if (rc != 0) {
        raise("FCGX_Init(): " + std::to_string(rc));
    }
    QLOG_DEBUG << "SSL numn locks: " << CRYPTO_num_locks();
    QLOG_DEBUG << "fastcgi init done";
    if (!certificateFile_.empty()) {
        try {
            writeCertificateFile(certificateFile_, transportCertificatePem());
        } catch (const std::exception& e) {
            raise(e.what());
        }
    }
    openListener();

    const int count = options_->getTotalChilds();
    QLOG_DEBUG << "Create " << count << " threads";
    for (int i = 0; i < count; ++i) {
        threads_.create_thread([this] {
            clientHandler();
            --liveHandlers_;
        });
        ++liveHandlers_;
    }
    QLOG_DEBUG << threads_.size() << " threads created";
}

void ConnectionManager::openListener() {
    unsigned waitMs = 1;
    for (int attempt = 0;; ++attempt) {
        const std::string listen = options_->getListen();
        const int backlog = options_->getListenQueueBacklog();
        const int descriptor = FCGX_OpenSocket(listen.c_str(), backlog);
        if (descriptor >= 0) {
            QLOG_DEBUG << "Listen socket init done. listen_socket = " << descriptor;
            return;
        }
        // A listen text that can never work is refused at once instead of retried.
        if (descriptor == kListenNoPort) {
            raise("Listen " + listen + ": no port to listen on (expected localhost:<port>)");
        }
        if (descriptor == kListenHostRefused) {
            raise("Listen " + listen + ": only localhost may be listened on");
        }
        QLOG_DEBUG << "Attempt " << attempt << " to open the socket on " << listen << " after " << waitMs << " ms...";
        boost::this_thread::sleep_for(boost::chrono::milliseconds(waitMs));
        waitMs *= 2;
        if (waitMs > kLastListenWaitMs) {
            QLOG_DEBUG << "Can't open socket on " << listen << " to listen to.";
            raise("FCGX_OpenSocket() on " + listen + " with " + std::to_string(backlog));
        }
    }
}

void ConnectionManager::runAndWait() {
    run();
    QLOG_DEBUG << "Call join_all()...";
    threads_.join_all();
}

void ConnectionManager::stop() {
    QLOG_DEBUG << "Call interrupt_all()...";
    threads_.interrupt_all();
    QLOG_DEBUG << "SSL numn locks returned: " << CRYPTO_num_locks();
    QLOG_DEBUG << "Call FCGX_ShutdownPending()";
    FCGX_ShutdownPending();
    QLOG_DEBUG << "Call join_all()...";
    threads_.join_all();
    // A thread that saw its interruption before the shutdown flag never reached the accept
    // that would have closed the listener; nothing may go on queueing connections there.
    transportLibShutdown();
    QLOG_DEBUG << "All threads done";
}

void ConnectionManager::clientHandler() {
    QLOG_DEBUG << "Client handler have been started. Id: <" << handlerThreadNumber() << ">";
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    FCGX_Request request;
    FCGX_InitRequest(&request, 0, 0);
    while (!boost::this_thread::interruption_requested()) {
        if (request.ipcFd >= 0) {
            if (!nextOnKeptConnection(request)) {
                continue;
            }
        } else {
            boost::unique_lock<boost::timed_mutex> acceptLock(acceptMutex_, boost::defer_lock);
            if (!acceptLock.try_lock_for(kAcceptMutexWait)) {
                continue;
            }
            const int rc = FCGX_Accept_r(&request);
            QLOG_DEBUG << "Get request rc: <" << rc << ">";
            acceptLock.unlock();
            if (rc < 0) {
                QLOG_TEXT(cctrace::Level::Error) << "Bad connection handler";
                continue;
            }
        }
        serveRequest(request);
        FCGX_Finish_r(&request);
        QLOG_DEBUG << "Request finished.";
    }
    // A kept connection is idle here: it is closed at once, without waiting for the peer.
    if (request.ipcFd >= 0) {
        transportClose(request.ipcFd, false);
        request.ipcFd = -1;
    }
    FCGX_Free(&request, 0);
    CoUninitialize();
    QLOG_DEBUG << "Thread exit.";
}

// The web server keeps the connection for its next request, which may be long in coming.
// It is waited for and read outside the accept mutex: the thread that holds the mutex
// waits for new connections and would otherwise keep this request waiting, and this
// thread must not hold up the accepting of new connections. When the connection has
// ended the kit finds no request and this thread goes back to accepting.
bool ConnectionManager::nextOnKeptConnection(FCGX_Request& request) {
    if (!transportWaitReadable(request.ipcFd, kKeptConnectionWait)) {
        return false;
    }
    transportSetAcceptEnabled(false);
    const int rc = FCGX_Accept_r(&request);
    transportSetAcceptEnabled(true);
    QLOG_DEBUG << "Get request rc: <" << rc << ">";
    return rc >= 0;
}

void ConnectionManager::serveRequest(FCGX_Request& request) {
    struct tag_UnknownType;
    using errinfo_UnknownType = boost::error_info<tag_UnknownType, std::string>;

    fcgi_streambuf buffer(request.out);
    std::ostream out(&buffer);
    FcgiRequestSource source(request);
    try {
        Timer timer("request");
        try {
            sessionManager_->runSession(source, out);
            QLOG_DEBUG << "Session finished.";
        } catch (const Error::BaseCGIError&) {
            throw;
        } catch (const boost::exception& e) {
            QLOG_TEXT(cctrace::Level::Error) << boost::diagnostic_information(e);
            BOOST_THROW_EXCEPTION(Error::InternalServerError());
        } catch (const std::exception& e) {
            BOOST_THROW_EXCEPTION(Error::InternalServerError() << Error::errinfo_message(e.what()));
        } catch (const _com_error& e) {
            BOOST_THROW_EXCEPTION(Error::InternalServerError(e));
        } catch (...) {
            BOOST_THROW_EXCEPTION(Error::InternalServerError() << errinfo_UnknownType("unknown type of exception"));
        }
    } catch (const Error::BaseCGIError& e) {
        out << (kJsonHead + e.toJSON());
    }
}

}  // namespace cgictl
