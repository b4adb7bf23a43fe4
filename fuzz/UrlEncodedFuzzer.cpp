// The URL-encoded body parser. A parse round-trips: the parameters written back with every byte
// percent-encoded parse to the same parameters.

#include <string>

#include "FuzzCheck.h"
#include "pipeline/CGI.h"
#include "pipeline/UrlEncodedParser.h"

namespace {

std::string percentEncoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = quillon_fuzz::textOf(data, size);
    cgictl::CGI record;
    cgictl::parseUrlEncoded(text, record);

    std::string written;
    for (const auto& [name, values] : record.paramMap) {
        quillon_fuzz::mustHold(!name.empty(), "every parameter has a name");
        for (const std::string& value : values) written += percentEncoded(name) + "=" + percentEncoded(value) + "&";
    }
    cgictl::CGI reread;
    cgictl::parseUrlEncoded(written, reread);
    quillon_fuzz::mustHold(reread.paramMap == record.paramMap, "parameters written back parse the same");

    // The decoder never makes a field longer than its text.
    std::string decoded;
    cgictl::decodeFormField(text.data(), text.data() + text.size(), decoded);
    quillon_fuzz::mustHold(decoded.size() <= text.size(), "decoding never lengthens");
    return 0;
}
