#pragma once
// How an answer ends that its peer stopped taking.

#include "fastcgi_transport/ISessionManager.h"

namespace cgictl {

// Raised by runSession, as TransferAborted is, when an answer that went out in part could not be completed because
// its peer stopped taking it: the browser went away, or read nothing for the stall time. The connection is cut all
// the same, so the web server waits for nothing; but nothing failed on this side, so it is logged at Debug level,
// never as an error.
class TransferAbandoned : public TransferAborted {
public:
    using TransferAborted::TransferAborted;
};

}  // namespace cgictl
