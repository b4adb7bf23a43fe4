/*
 * Implements the session record's own work: naming its status, checking the form of a SID, arming
 * the expiry timer and logging the user out. armExpiry starts a wait that carries its own copy of
 * the handler; logOut cancels that wait and passes on to logOutAtServer, which turns failures into
 * log lines so that the caller can go on ending the session. Nothing here takes a lock itself.
 */
#include "pipeline/SessionData.h"

#include "frame/TextConversion.h"
#include "platform/com/ComError.h"
#include "trace/Log.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include <sstream>

namespace cgictl {

std::string sessionStatusName(std::int32_t status) {
    switch (status) {
        case NOT_LOGGED_IN:
        case WAITING_TOKEN:
            return "WAITING_TOKEN";
        case WAITING_SECOND_TOKEN:
            return "WAITING_SECOND_TOKEN";
        case AUTH_COMPLETED_KERBEROS:
            return "AUTH_COMPLETED_KERBEROS";
        case AUTH_COMPLETED:
            return "AUTH_COMPLETED";
        case NO_NEGOTIATE_SUPPORT:
            return "NO_NEGOTIATE_SUPPORT";
        default:
            return "UNKNOWN";
    }
}

SessionData::SessionData(boost::shared_ptr<ConsoleClientControl> control, const std::string& sid_,
                         const std::string& username_, const std::string& password_, const std::string& vServerName_,
                         boost::asio::io_context& timerService, ExpiryHandler handler)
    : clientControl(std::move(control)),
      sid(sid_),
      username(username_),
      password(password_),
      vServerName(vServerName_),
      expiryTimer(timerService),
      expiryHandler(std::move(handler)) {}

SessionData::SessionData(boost::asio::io_context& timerService) : expiryTimer(timerService) {}

// A pending wait holds its own copy of the handler, so this clear does not reach it; the timer's
// destructor, which runs after this body, cancels the wait.
SessionData::~SessionData() { expiryHandler.clear(); }

void SessionData::armExpiry(std::int32_t seconds) {
    // Setting a new time also cancels a wait still pending, which then completes with
    // operation_aborted, so arming again replaces the old deadline.
    expiryTimer.expires_from_now(boost::posix_time::seconds(seconds));
    if (expiryHandler) {
        expiryTimer.async_wait(ExpiryHandler(expiryHandler));
    }
}

bool isWellFormedSid(const std::string& sid) {
    if (sid.size() != 32) {
        return false;
    }
    // Lower-case digits fail too, so "ab..." is not taken for "AB...". Dots and path separators
    // fail as well, which keeps a SID a single folder name.
    for (char c : sid) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

void SessionData::logOut(CGI& logout, const char* failureText) {
    boost::system::error_code ignored;
    expiryTimer.cancel(ignored);
    logOutAtServer(logout, failureText);
}

void SessionData::logOutAtServer(CGI& logout, const char* failureText) {
    // _com_error derives from neither exception base and needs its own handler. boost::exception
    // comes first because a type with both bases then logs its full diagnostics.
    try {
        if (clientControl) {
            std::ostringstream discarded;
            clientControl->executeCommand(logout, discarded);
        }
    } catch (const boost::exception& e) {
        QLOG_ERROR << failureText << boost::diagnostic_information(e);
    } catch (const std::exception& e) {
        QLOG_ERROR << failureText << e.what();
    } catch (const _com_error& e) {
        QLOG_ERROR << failureText << toUtf8(e.ErrorMessage());
    } catch (...) {
        QLOG_ERROR << failureText << "unknown";
    }
}

}  // namespace cgictl
