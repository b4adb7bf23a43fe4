// The header extractors (SID cookie, authorization, "UNIX", user agent, byte range) over a request whose
// five variables come from the input (texts as FuzzedDataProvider reads them; an empty one is absent).
// Beyond no crash: an extracted SID has its form and does not depend on the cookies around it; an
// extracted range reads back the same from its own "bytes=" text; the plain headers arrive trimmed.

#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <string>

#include "FuzzCheck.h"
#include "pipeline/CGI.h"
#include "pipeline/HeaderExtractors.h"
#include "pipeline/HeaderValues.h"
#include "tests/support/FakeRequestSource.h"

namespace {

using quillon_fuzz::mustHold;

std::optional<std::string> valueOf(const cgictl::CGI& record, const std::string& name) {
    const auto found = record.paramMap.find(name);
    if (found == record.paramMap.end()) return std::nullopt;
    mustHold(found->second.size() == 1, "a header parameter has one value");
    return found->second.front();
}

std::optional<std::string> sidOf(const std::string& cookies) {
    cgictl::CGI record;
    mustHold(cgictl::extract_SID(cookies, record), "the cookie extractor always succeeds");
    return valueOf(record, "SID");
}

bool isSidForm(const std::string& sid) {
    if (sid.size() != 32) return false;
    for (const char c : sid)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// The header's parameter: the trimmed text, absent when the header is blank.
std::optional<std::string> expectedPlain(const std::string& header) {
    const std::string trimmed(cgictl::trimBlanks(header));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

void checkRange(const cgictl::CGI& record) {
    const std::optional<std::string> left = valueOf(record, "LEFT_BYTES_RANGE");
    const std::optional<std::string> right = valueOf(record, "RIGHT_BYTES_RANGE");
    mustHold(left.has_value() == right.has_value(), "both ends of a range or neither");
    if (!left) return;
    mustHold(!left->empty() || !right->empty(), "an extracted range has an end");
    mustHold(left->find('-') == std::string::npos && right->find('-') == std::string::npos, "ends hold no dash");
    cgictl::CGI again;
    mustHold(cgictl::extract_Range("bytes=" + *left + "-" + *right, again), "an extracted range reads back");
    mustHold(valueOf(again, "LEFT_BYTES_RANGE") == left && valueOf(again, "RIGHT_BYTES_RANGE") == right,
             "an extracted range reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const char* const names[] = {"HTTP_COOKIE", "HTTP_AUTHORIZATION", "UNIX", "HTTP_USER_AGENT", "HTTP_RANGE"};
    std::string headers[5];
    quillon_test::FakeRequestSource request;
    for (int i = 0; i < 5; ++i) {
        headers[i] = input.ConsumeRandomLengthString(1024);
        if (!headers[i].empty()) request.set(names[i], headers[i]);
    }
    cgictl::CGI record;
    cgictl::extractHeaderParameters(record, request);

    const std::optional<std::string> sid = valueOf(record, "SID");
    const std::string cookies(cgictl::trimBlanks(headers[0]));
    if (sid) mustHold(isSidForm(*sid), "an extracted SID is 32 letters or digits");
    if (!cookies.empty()) {
        mustHold(sid == sidOf(cookies), "the cookie header gives the SID the extractor gives");
        mustHold(sidOf("lang=en; " + cookies) == sid, "a cookie before the others changes no SID");
        mustHold(sidOf(cookies + "; lang=en") == sid, "a cookie after the others changes no SID");
    }
    mustHold(valueOf(record, "HTTP_AUTHORIZATION") == expectedPlain(headers[1]), "authorization arrives trimmed");
    mustHold(valueOf(record, "unix") == (expectedPlain(headers[2]) ? std::optional<std::string>("1") : std::nullopt),
             "\"unix\" is 1 exactly when the header is there");
    mustHold(valueOf(record, "HTTP_USER_AGENT") == expectedPlain(headers[3]), "the user agent arrives trimmed");
    checkRange(record);
    return 0;
}
