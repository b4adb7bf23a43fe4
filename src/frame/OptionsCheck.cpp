/*
 * Tries out the configured values so that a bad one ends the start with a readable message. Each
 * table row is read through the getter of its kind, and a failed conversion is rethrown with the
 * option's name, its text and the range expected. The trace level and listen address follow, as
 * they have rules beyond their type.
 */
#include "frame/OptionsCheck.h"

#include <boost/lexical_cast.hpp>

#include <stdexcept>
#include <string>

#include "frame/ListenAddress.h"
#include "frame/TextConversion.h"
#include "frame/options.h"
#include "trace/InitTrace.h"

namespace cgictl {
namespace {

// What a value of the kind must be, after the option's name and quoted text.
const char* expected(OptionKind kind) {
    switch (kind) {
        case OptionKind::Flag:
            return "is neither 1 nor 0";
        case OptionKind::Int32:
            return "is not a whole number from -2147483648 to 2147483647";
        case OptionKind::Unsigned32:
            return "is not a whole number from 0 to 4294967295";
        case OptionKind::Unsigned64:
            return "is not a whole number from 0 to 18446744073709551615";
        case OptionKind::Text:
            break;
    }
    // Text rows are never converted by readTyped, so they do not need a phrase.
    return "";
}

// The values read are dropped; the call matters only for the exception it raises when the text
// does not convert. A new kind needs a case both here and in expected().
void readTyped(const Options& options, const OptionRow& row) {
    switch (row.kind) {
        case OptionKind::Flag:
            options.getBool(row.name);
            break;
        case OptionKind::Int32:
            options.getInt(row.name);
            break;
        case OptionKind::Unsigned32:
            options.getUnsigned(row.name);
            break;
        case OptionKind::Unsigned64:
            options.getUnsigned64(row.name);
            break;
        case OptionKind::Text:
            break;
    }
}

void checkListen(const std::string& listen) {
    // There is no default: every status either returns or throws, so a status added later needs
    // its own case.
    switch (parseListenAddress(listen).status) {
        case ListenAddress::Status::Ok:
            return;
        case ListenAddress::Status::NoPort:
            throw std::runtime_error("Listen " + listen + ": no port to listen on (expected localhost:<port>)");
        case ListenAddress::Status::HostRefused:
            throw std::runtime_error("Listen " + listen + ": only localhost may be listened on");
    }
}

}  // namespace

void checkOptionValues(const Options& options) {
    for (const OptionRow& row : optionTable()) {
        try {
            readTyped(options, row);
        } catch (const boost::bad_lexical_cast&) {
            throw std::runtime_error(std::string(row.name) + " \"" + toUtf8(options.getString(row.name)) + "\" " +
                                     expected(row.kind));
        }
    }
    // These come after the loop, so a table value that does not convert is reported first, with
    // its text quoted.
    cctrace::checkTraceLevel(options.getTraceLevel());
    checkListen(options.getListen());
}

}  // namespace cgictl
