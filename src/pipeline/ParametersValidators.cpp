#include "pipeline/ParametersValidators.h"

#include <cstdint>
#include <set>

#include <boost/lexical_cast.hpp>

#include "frame/Encoding.h"
#include "frame/Error.h"
#include "frame/Sanitizers.h"
#include "pipeline/ActionTable.h"
#include "pipeline/CGI.h"
#include "pipeline/SecretParams.h"
#include "trace/Log.h"

namespace cgictl {

namespace {

const char* const kErrorText = "ParametersValidator error: unallowed symbols in request parameter.";

const char* const kDenyPattern =
    R"deny([<>|]|(\%2e\%2e\%2f)|(\%2e\%2e/)|(\%2f)|(\%2e\%2e\%5c)|[\b]|(\%252F)|(\%255C)|(\%u002e)|(\%u2215)|(\%u2216)|(\%c0\%af)|(\%e0\%80\%af)|(\%c0%2f)|(\%c0\%5c)|(\%c0\%80\%5c)|(\%c0\%2e)|(\%e0\%40\%ae)|(\%c0ae)|(\%08)|(\%00)|(\.\.)|(\.\%00\.)|(\.\.\%01)|(\.\?)|(\?\?)|(\?\.)|(\.\%2e)|(\%2e.)|(\.\.\./\.)|(\.\.\.\./)|(\%2e\%2e)|(\%c0\%6e)|(0x2e0x2e)|(\%c0\.\%c0\.)|(\%252e\%252e)|(\%c0\%2e\%c0\%2e)|(\%c0\%ae\%c0\%ae)|(\%c0\%5e\%c0\%5e)|(\%c0\%ee\%c0\%ee)|(\%c0\%fe\%c0\%fe)|(\%uff0e\%uff0e)|(\%\%32\%\%65\%\%32\%\%65)|(\%e0\%80\%ae\%e0\%80\%ae)|(\%25c0\%25ae\%25c0\%25ae)|(\%f0\%80\%80\%ae\%f0\%80\%80\%ae)|(\%f8\%80\%80\%80\%ae\%f8\%80\%80\%80\%ae)|(\%fc\%80\%80\%80\%80\%ae\%fc\%80\%80\%80\%80\%ae)|(home)|(root)|(etc)|(boot)|(~))deny";

// Compiled on first use and shared by every request; a const boost::regex is safe to search from
// many threads at once.
const boost::regex& compiledDenyExpression() {
    static const boost::regex expression(kDenyPattern);
    return expression;
}

// Values that are never tested: secrets the user chose freely, free text of a known shape, and the
// authorization header, whose opaque token may spell a denied word by chance.
bool isExempt(const std::string& name) {
    static const std::set<std::string> exempt{"password",    "oldPassword", "newPassword",       "confirmPassword",
                                              "fileContent", "filter",      "HTTP_AUTHORIZATION"};
    return exempt.count(name) != 0;
}

// Every branch of the deny expression needs one of these characters or words, so a value with none
// of them cannot match and skips the (costly) search; nearly every value of the polling road is such.
bool mayBeDenied(const std::string& value) {
    if (value.find_first_of("<>|\b%.?~") != std::string::npos) return true;
    for (const char* word : {"home", "root", "etc", "boot", "0x2e0x2e"}) {
        if (value.find(word) != std::string::npos) return true;
    }
    return false;
}

bool isNumeric(const std::string& name) { return name == "RPT_ID" || name == "TQDSH_OPT_FILENAME"; }

[[noreturn]] void reject(const std::string& message) {
    BOOST_THROW_EXCEPTION(Error::InvalidRequestError() << Error::errinfo_message(message));
}

}  // namespace

ParametersValidator::ParametersValidator()
    : errorText(kErrorText), denyPattern(kDenyPattern), denyExpression(compiledDenyExpression()) {}

void ParametersValidator::validate(const CGI& request) const {
    if (findAction(request.param("action")).values == ValueCheck::Unchecked) return;
    for (const auto& [name, values] : request.paramMap) {
        QLOG_DEBUG << "Validating <" << name << "> :";
        for (const std::string& value : values) {
            if ((name == "username" || name == "password") && value.empty()) {
                QLOG_DEBUG << "    -Value is invalid: username or password with no symbols.";
                reject("username or password with no symbols.");
            }
            if (isExempt(name)) continue;
            const std::string shown = traceableValue(name, value);
            QLOG_DEBUG << "    Value: <" << shown << ">";
            QLOG_DEBUG << "    Value in wstring: <" << shown << ">";
            try {
                checkNumericParameter(name, value);
                checkRawValue(value);
                checkDecodedValue(value);
            } catch (...) {
                QLOG_DEBUG << "    -Value is invalid: it contains unallowed symbols.";
                reject(errorText);
            }
        }
    }
}

void ParametersValidator::checkNumericParameter(const std::string& name, const std::string& value) {
    if (isNumeric(name)) boost::lexical_cast<std::int32_t>(value);
}

void ParametersValidator::checkRawValue(const std::string& value) const {
    if (mayBeDenied(value) && boost::regex_search(value, denyExpression)) reject(errorText);
}

// Without a '%' the decoded value is the value itself, already checked.
void ParametersValidator::checkDecodedValue(const std::string& value) const {
    if (value.find('%') != std::string::npos) checkRawValue(urlDecode(value));
}

}  // namespace cgictl

#if defined(QUILLON_THREAD_SANITIZER)
// Boost.Regex hands the blocks of its match stack from thread to thread through a lock-free cache
// that lives in the (uninstrumented) shared library, so ThreadSanitizer sees the reuse of a block
// by another thread as a race. The compiled expression itself is never written after construction.
extern "C" const char* __tsan_default_suppressions() {
    return "race:boost::re_detail_*::saved_state\n"
           "race:boost::re_detail_*::perl_matcher\n";
}
#endif
