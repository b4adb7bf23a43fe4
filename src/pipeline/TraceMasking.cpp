/*
 * Builds the text the trace shows for requests and answers, putting fixed markers in place of
 * secret values. Request parameters are judged by name alone. An answer is judged first by its
 * action's table row, and only a plain one is then scanned for session cookies. Each function
 * returns a new string and leaves its input as it was.
 */
#include "pipeline/TraceMasking.h"

#include "pipeline/ActionTable.h"
#include "pipeline/CGI.h"
#include "pipeline/SecretParams.h"

#include <boost/algorithm/string/predicate.hpp>

namespace cgictl {

std::string dumpRequestParameters(const CGI& request) {
    std::string text = "\n";
    for (const auto& entry : request.paramMap) {
        const std::string& name = entry.first;
        // Tested first, so a name that is also a secret parameter still gets the password marker.
        if (boost::algorithm::icontains(name, "password")) {
            text += name + ": <password>\n";
        } else if (isSecretParameter(name)) {
            text += name + ": <hidden>\n";
        } else {
            text += name + ":";
            for (const std::string& value : entry.second) {
                text += value;
                text += '\n';
            }
        }
    }
    return text;
}

std::string maskSessionCookie(const std::string& text) {
    static const std::string kCookie = "Set-Cookie: SID=";
    std::string masked;
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type at = text.find(kCookie, from);
        if (at == std::string::npos) {
            break;
        }
        const std::string::size_type valueStart = at + kCookie.size();
        std::string::size_type valueEnd = text.find_first_of(";\r\n", valueStart);
        if (valueEnd == std::string::npos) {
            valueEnd = text.size();
        }
        masked.append(text, from, valueStart - from);
        masked += "<hidden>";
        // Resuming at the terminator, not past it, lets the next append copy it: in "Set-Cookie:
        // SID=ab; Path=/" the value spans 16 to 18, and the scan goes on from the semicolon.
        from = valueEnd;
    }
    masked.append(text, from, std::string::npos);
    return masked;
}

std::string traceableAnswer(const std::string& action, const std::string& answer) {
    switch (findAction(action).trace) {
        case AnswerTrace::Binary:
            return "<BINARY DATA>";
        case AnswerTrace::Secret:
            return "<hidden>";
        case AnswerTrace::Plain:
            break;
    }
    return maskSessionCookie(answer);
}

}  // namespace cgictl
