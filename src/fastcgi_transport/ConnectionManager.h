#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <fcgiapp.h>
#include <boost/thread/thread.hpp>

#include "fastcgi_transport/CertificateFile.h"
#include "fastcgi_transport/IConnectionManager.h"
#include "fastcgi_transport/ISessionManager.h"
#include "frame/OptionInterfaces.h"

namespace cgictl {

class FrontTrustUpdate;

// What a request still running at a stop is answered: it may have done its work, or may yet do it.
inline constexpr const char* kStoppedMessage =
    "The service stopped before this request was answered; it may have taken effect";

// The FastCGI front end: TotalChilds handler threads each take the next connection whose
// request has come whole (while they wait, they run the transport's poller, which
// reads requests and keeps idle connections, so neither holds a thread), hand the request to the session manager,
// answer every failure with the JSON error answer, and give a kept connection back to the poller. Body bytes the
// handler left unread are dropped before the next request; a connection whose body was refused on its head stays
// kept as well, the transport taking that body's records out as they come (transportBodyRefused).
// run, stop and runAndWait are called from one controlling thread; run once per object.
class ConnectionManager : public IConnectionManager {
public:
    // Neither pointer is owned; both must outlive this object. Nothing is listened on yet.
    ConnectionManager(const IConnectionOptions* options, ISessionManager* sessionManager);
    ~ConnectionManager() override;
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Sets up the kit and TLS, opens the listener, then writes the certificate file (when one is set), starts
    // telling the web server of it (when its admin socket is set too; in the background, never waiting for it)
    // and starts the threads. A port in use is tried 12 times, with waits of 1 to 2048 ms.
    // Throws Error::ConnectionManagerError, whose message names the listen address and the reason when it cannot
    // listen; no thread is started then, and the certificate file and the web server are left as they were.
    void run() override;
    // Ends every thread (idle ones at once, busy ones after their request; the front's update after the exchange
    // with the front under way), then closes the listener. A request still running when the stop's grace (kStopGrace)
    // ends whose answer has not begun is answered then, with the JSON error answer of an InternalServerError whose
    // message is kStoppedMessage; its handler thread runs on to the request's end, what it answers going nowhere. An
    // answer begun by then is cut as it stands.
    void stop() override;
    void runAndWait() override;
    bool hasHandlerThreads() const override { return liveHandlers_.load() > 0; }

    // Where run writes the public certificate for the web server to verify (PEM, 0644; CertificateFile.h): its
    // folder must stay open until run returns. An empty path (the default): no file.
    void setCertificateFile(CertificateFile file) { certificateFile_ = std::move(file); }
    // The web server's master socket, through which run has it read the certificate file again (FrontTrust.h).
    // Empty (the default): the web server is not told.
    void setFrontAdminSocket(const std::string& path) { frontAdminSocket_ = path; }

    // The body of each handler thread.
    void clientHandler();

private:
    void openListener();
    void handlerEnded();
    void endRequestsStillRunning();
    bool readRequest(FCGX_Request& request);
    // How an answer ended: whole, failed on this side, or abandoned by its peer (the browser went away or stopped
    // reading). The last two cut the connection; only a failure is an error of this service.
    enum class AnswerEnd { Complete, Failed, Abandoned };
    AnswerEnd serveRequest(FCGX_Request& request);
    void cutConnection(FCGX_Request& request);
    void discardUnreadBody(FCGX_Request& request);

    const IConnectionOptions* options_;
    boost::thread_group threads_;
    std::atomic<int> liveHandlers_{0};
    // The stop's grace waits on these for the last handler thread's end.
    std::mutex handlersMutex_;
    std::condition_variable handlersEnded_;
    ISessionManager* sessionManager_;
    CertificateFile certificateFile_;
    std::string frontAdminSocket_;
    std::unique_ptr<FrontTrustUpdate> frontTrust_;
};

}  // namespace cgictl
