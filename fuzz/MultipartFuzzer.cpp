// The multipart parser, with the boundary taken from a fuzzed content type (the input opens with it, as
// libFuzzer's FuzzedDataProvider reads a text: up to a backslash and another character). A parse
// round-trips: the parameters written back as a browser would write them parse to the same parameters.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzCheck.h"
#include "pipeline/CGI.h"
#include "pipeline/MultipartParser.h"

namespace {

using ParamMap = decltype(cgictl::CGI::paramMap);

bool occursIn(const ParamMap& params, const std::string& text) {
    for (const auto& [name, values] : params) {
        if (name.find(text) != std::string::npos) return true;
        for (const std::string& value : values)
            if (value.find(text) != std::string::npos) return true;
    }
    return false;
}

// A body of one part per value, under a boundary that occurs in no name and no value.
std::string browserBody(const ParamMap& params, std::string& boundary) {
    boundary = "b";
    while (occursIn(params, boundary)) boundary += 'b';
    std::string body;
    for (const auto& [name, values] : params) {
        for (const std::string& value : values) {
            body +=
                "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        }
    }
    return body + "--" + boundary + "--\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string contentType = input.ConsumeRandomLengthString(512);
    const std::string body = input.ConsumeRemainingBytesAsString();
    cgictl::CGI record;
    cgictl::parseMultipartBody(record, body, contentType);

    for (const auto& [name, values] : record.paramMap) {
        quillon_fuzz::mustHold(!name.empty(), "every parameter has a name");
        quillon_fuzz::mustHold(name.find_first_of("\"\r\n") == std::string::npos,
                               "a name holds no quote and no line end");
    }
    std::string boundary;
    const std::string written = browserBody(record.paramMap, boundary);
    // Values holding a run of 70 'b's leave no boundary of this kind; a browser would pick another.
    if (boundary.size() > cgictl::kMaxBoundaryLength) return 0;
    cgictl::CGI reread;
    cgictl::parseMultipartBody(reread, written, "multipart/form-data; boundary=" + boundary);
    quillon_fuzz::mustHold(reread.paramMap == record.paramMap, "parameters written back parse the same");
    return 0;
}
