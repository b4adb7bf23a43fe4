/*
 * Runs one command and turns its failure into the error the caller should see, chosen by the
 * action and by whether the server still answers. The order of the handlers matters: a version
 * error is also a boost::exception, so the broader handler would take it if it came first. No
 * state is kept between calls.
 */
#include "console/CommandFailureMapping.h"

#include "frame/Error.h"
#include "platform/com/ComError.h"
#include "trace/Log.h"

#include <boost/core/demangle.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include <typeinfo>

namespace {

// An error raised without a message gives a null pointer here, which becomes empty text.
std::string messageOf(const boost::exception& error) {
    const std::string* message = boost::get_error_info<cgictl::Error::errinfo_message>(error);
    return message ? *message : std::string();
}

}  // namespace

void runMappingFailures(const std::string& action, const std::function<void()>& run,
                        const std::function<bool()>& isAlive, const boost::source_location& where) {
    try {
        run();
    } catch (const cgictl::Error::BVVersionError& error) {
        QLOG_DEBUG << "Error.message == " << messageOf(error);
        boost::throw_exception(cgictl::Error::BVVersionError(error), where);
    } catch (const boost::exception& error) {
        QLOG_DEBUG << "Catch block of exception.";
        QLOG_DEBUG << "Error.message == " << messageOf(error);
        QLOG_DEBUG << "Unknown error during execute calling: " << boost::core::demangle(typeid(error).name());
        // Logout and login are settled before isAlive, so neither asks the server again.
        if (action == "userLogout") return;
        if (action == "userLogin") boost::throw_exception(cgictl::Error::AuthenticationError(error), where);

        bool alive = false;
        try {
            // Only a COM error is turned into a stopped server; anything else isAlive raises
            // leaves this function unmapped.
            alive = isAlive();
        } catch (const _com_error& comError) {
            boost::throw_exception(cgictl::Error::OstrelStoppedError(comError), where);
        }
        if (!alive) boost::throw_exception(cgictl::Error::OstrelStoppedError(error), where);
        // The server still answers, so the command itself failed: its error is the answer.
        throw;
    }
}
