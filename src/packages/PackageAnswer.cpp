/*
 * Builds a whole CGI answer, header and body, in one string, passing names and values through
 * appendJsonString.
 */
#include "packages/PackageAnswer.h"

#include "frame/JsonEscape.h"
#include "frame/TextConversion.h"

namespace cgictl {

std::string packageListAnswer(const std::string& action, const std::string& key,
                              const std::vector<std::string>& values) {
    std::string answer = "Content-Type: application/json\r\n\r\n{";
    appendJsonString(answer, L"action");
    answer += ':';
    appendJsonString(answer, toWide(action));
    answer += ',';
    appendJsonString(answer, L"data");
    answer += ":[";
    const std::wstring wideKey = toWide(key);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The comma goes before each object but the first, so two values give one comma and no
        // values leave an empty array.
        answer += i == 0 ? "{" : ",{";
        appendJsonString(answer, wideKey);
        answer += ':';
        appendJsonString(answer, toWide(values[i]));
        answer += '}';
    }
    answer += "]}";
    return answer;
}

}  // namespace cgictl
