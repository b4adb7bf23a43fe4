#include "fastcgi_transport/ConnectionManager.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/error_info.hpp>
#include <boost/throw_exception.hpp>

#include "fastcgi_transport/ConnectionStreambuf.h"
#include "fastcgi_transport/FcgiRequestSource.h"
#include "fastcgi_transport/FrontTrust.h"
#include "fastcgi_transport/HeadOnlyStreambuf.h"
#include "fastcgi_transport/TransferEnd.h"
#include "fastcgi_transport/Transport.h"
#include "frame/Error.h"
#include "frame/Timer.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComError.h"
#include "trace/Log.h"

namespace cgictl {

namespace {

constexpr unsigned kLastListenWaitMs = 2048;
// Body bytes the handler left unread are dropped, so that the kept connection stays in step, when they came
// with the request; else the connection is closed after the answer.
constexpr std::size_t kMaxDiscardedBody = 1024 * 1024;
constexpr const char* kJsonHead = "Content-Type: application/json\r\n\r\n";

unsigned long handlerThreadNumber() {
    std::ostringstream text;
    text << boost::this_thread::get_id();
    return std::strtoul(text.str().c_str(), nullptr, 16);
}

[[noreturn]] void raise(const std::string& message) {
    BOOST_THROW_EXCEPTION(Error::ConnectionManagerError() << Error::errinfo_message(message));
}

// Why the listener could not be opened: the system's reason for a socket, bind or listen that failed, else the
// transport's code.
std::string listenFailureReason(int descriptor, int error) {
    if (descriptor == kListenSocketFailed || descriptor == kListenBindFailed || descriptor == kListenFailed) {
        return std::strerror(error);
    }
    return "transport error " + std::to_string(descriptor);
}

bool listenFailureMayPass(int descriptor, int error) { return descriptor == kListenBindFailed && error == EADDRINUSE; }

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
    transportSetBodyLimit(static_cast<std::size_t>(std::max<std::int32_t>(options_->getStdinMaxReadSize(), 0)));
    // Listening first: a start that cannot listen leaves the front trusting the certificate of whatever serves.
    openListener();
    if (!certificateFile_.path.empty()) {
        const std::string pem = transportCertificatePem();
        try {
            writeCertificateFile(certificateFile_, pem);
        } catch (const std::exception& e) {
            raise(e.what());
        }
        if (!frontAdminSocket_.empty()) {
            frontTrust_ =
                std::make_unique<FrontTrustUpdate>(FrontTrustRequest{frontAdminSocket_, certificateFile_.path, pem});
        }
    }
    transportSetWriteStallTimeout(std::chrono::seconds(std::max<std::int32_t>(options_->getTransferStallTimeout(), 1)));

    const int count = options_->getTotalChilds();
    QLOG_DEBUG << "Create " << count << " threads";
    for (int i = 0; i < count; ++i) {
        threads_.create_thread([this] {
            clientHandler();
            handlerEnded();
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
        const int error = errno;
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
        const std::string failure = "FCGX_OpenSocket() on " + listen + " with a backlog of " + std::to_string(backlog) +
                                    ": " + listenFailureReason(descriptor, error);
        // Only a port in use may come free by itself (its holder ending); any other failure stays as it is.
        if (!listenFailureMayPass(descriptor, error)) {
            raise(failure);
        }
        QLOG_DEBUG << "Attempt " << attempt << " to open the socket on " << listen << " after " << waitMs << " ms...";
        boost::this_thread::sleep_for(boost::chrono::milliseconds(waitMs));
        waitMs *= 2;
        if (waitMs > kLastListenWaitMs) {
            QLOG_DEBUG << "Can't open socket on " << listen << " to listen to.";
            raise(failure);
        }
    }
}

void ConnectionManager::runAndWait() {
    run();
    QLOG_DEBUG << "Call join_all()...";
    threads_.join_all();
}

void ConnectionManager::stop() {
    // An exchange with the front under way ends while the handler threads do.
    if (frontTrust_) {
        frontTrust_->stop();
    }
    QLOG_DEBUG << "Call interrupt_all()...";
    threads_.interrupt_all();
    QLOG_DEBUG << "SSL numn locks returned: " << CRYPTO_num_locks();
    transportSetStopAnswer(kJsonHead +
                           (Error::InternalServerError() << Error::errinfo_message(kStoppedMessage)).toJSON());
    QLOG_DEBUG << "Call FCGX_ShutdownPending()";
    FCGX_ShutdownPending();
    endRequestsStillRunning();
    QLOG_DEBUG << "Call join_all()...";
    threads_.join_all();
    // A thread that saw its interruption before the shutdown flag never reached the accept
    // that would have closed the listener; nothing may go on queueing connections there.
    transportLibShutdown();
    frontTrust_.reset();
    QLOG_DEBUG << "All threads done";
}

// Past the grace a request whose answer has not begun would get no byte of it, and the web server would send it
// again, to the next process, to run a second time: such requests are answered as the grace ends. The deadline is
// taken after the shutdown began, so it is never before the transport's own.
void ConnectionManager::endRequestsStillRunning() {
    const auto graceEnd = std::chrono::steady_clock::now() + kStopGrace;
    {
        std::unique_lock<std::mutex> lock(handlersMutex_);
        if (handlersEnded_.wait_until(lock, graceEnd, [this] { return liveHandlers_.load() == 0; })) {
            return;
        }
    }
    if (const std::size_t ended = transportEndUnbegunRequests(); ended > 0) {
        QLOG_TEXT(cctrace::Level::Warning) << ended
                                           << " request(s) still running at the stop were answered as "
                                              "stopped; they may yet take effect.";
    }
}

void ConnectionManager::handlerEnded() {
    {
        const std::lock_guard<std::mutex> lock(handlersMutex_);
        --liveHandlers_;
    }
    handlersEnded_.notify_all();
}

void ConnectionManager::clientHandler() {
    QLOG_DEBUG << "Client handler have been started. Id: <" << handlerThreadNumber() << ">";
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    FCGX_Request request;
    FCGX_InitRequest(&request, 0, 0);
    while (!boost::this_thread::interruption_requested()) {
        if (!readRequest(request)) {
            continue;
        }
        // The answer and the records that end it leave together (the kit writes them in pieces of 8 KiB).
        transportSetCorked(request.ipcFd, true);
        switch (serveRequest(request)) {
            case AnswerEnd::Complete:
                discardUnreadBody(request);
                break;
            case AnswerEnd::Failed:
                QLOG_ERROR << "The answer could not be completed; the request ends abnormally and its connection is "
                              "cut.";
                cutConnection(request);
                break;
            case AnswerEnd::Abandoned:
                QLOG_DEBUG << "The peer stopped taking the answer; its connection is cut.";
                cutConnection(request);
                break;
        }
        const int fd = request.ipcFd;
        FCGX_Finish_r(&request);
        // A kept connection waits for its next request with the poller, not on this thread; the next accept
        // takes whichever connection is ready first.
        if (request.ipcFd >= 0) {
            transportPark(fd);
            request.ipcFd = -1;
        }
        QLOG_DEBUG << "Request finished.";
    }
    FCGX_Free(&request, 0);
    CoUninitialize();
    QLOG_DEBUG << "Thread exit.";
}

// Waits (a couple of seconds at most) for a connection whose request has come whole and reads its head: the
// kit's accept is the transport's, which hands over only such connections.
bool ConnectionManager::readRequest(FCGX_Request& request) {
    const int rc = FCGX_Accept_r(&request);
    if (rc == -EAGAIN) {
        return false;
    }
    QLOG_DEBUG << "Get request rc: <" << rc << ">";
    return rc >= 0;
}

// Body records left unread (a refused body, a handler that did not need it) would stand
// before the web server's next request on the kept connection.
void ConnectionManager::discardUnreadBody(FCGX_Request& request) {
    // A body refused on its head has not come: the transport takes its records out of the kept connection as they
    // come after the answer. The handler's reads of it failed; that leaves the connection in step.
    if (transportBodyRefused(request.ipcFd)) {
        FCGX_ClearError(request.in);
        return;
    }
    char discard[8192];
    std::size_t dropped = 0;
    while (FCGX_HasSeenEOF(request.in) == 0 && dropped <= kMaxDiscardedBody) {
        const int n = FCGX_GetStr(discard, sizeof discard, request.in);
        if (n <= 0) {
            break;
        }
        dropped += static_cast<std::size_t>(n);
    }
    if (FCGX_HasSeenEOF(request.in) == 0 || FCGX_GetError(request.in) != 0) {
        QLOG_DEBUG << "The request body was not read to its end; the connection is not kept.";
        request.keepConnection = 0;
    }
}

// The answer went out in part: the web server must see the request fail rather than end, and the connection,
// whose state is unknown, is never used again.
void ConnectionManager::cutConnection(FCGX_Request& request) {
    // The part the kit still holds goes too (nothing, when a write has failed already): a web server given no
    // byte of an answer would run its request again.
    FCGX_FFlush(request.out);
    transportAbort(request.ipcFd);
    request.keepConnection = 0;
}

ConnectionManager::AnswerEnd ConnectionManager::serveRequest(FCGX_Request& request) {
    struct tag_UnknownType;
    using errinfo_UnknownType = boost::error_info<tag_UnknownType, std::string>;

    ConnectionStreambuf buffer(request.out, request.ipcFd);
    std::ostream connection(&buffer);
    // A HEAD runs as a GET does, and its answer leaves without the body.
    HeadOnlyStreambuf headOnly(connection);
    const char* method = FCGX_GetParam("REQUEST_METHOD", request.envp);
    const bool head = method != nullptr && std::strcmp(method, "HEAD") == 0;
    std::ostream out(head ? static_cast<std::streambuf*>(&headOnly) : &buffer);
    FcgiRequestSource source(request);
    try {
        Timer timer("request");
        try {
            sessionManager_->runSession(source, out);
            QLOG_DEBUG << "Session finished.";
        } catch (const TransferAbandoned& e) {
            QLOG_DEBUG << e.what();
            return AnswerEnd::Abandoned;
        } catch (const TransferAborted& e) {
            QLOG_ERROR << e.what();
            return AnswerEnd::Failed;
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
    return out.good() ? AnswerEnd::Complete : AnswerEnd::Failed;
}

}  // namespace cgictl
