// Parse and validate one request as a handler thread does: the record from the request, then the
// validator. Parsing must stay linear: the 64 KB multipart request may cost about 40 times the 2 KB
// URL-encoded one at most (32 times the bytes).

#include <benchmark/benchmark.h>

#include <string>

#include "pipeline/CGI.h"
#include "pipeline/MultipartParser.h"
#include "pipeline/ParametersValidators.h"
#include "tests/support/FakeRequestSource.h"

namespace {

constexpr std::int32_t kLimit = 65535;

// Text that passes the validator: no dots, brackets, or denied words.
std::string filler(std::size_t size, std::size_t seed) {
    static const std::string alphabet = "abcdfgijklmnpqsuvwxyzABCDFGIJKLMNPQSUVWXYZ0123456789 -_,:";
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) text.push_back(alphabet[(i * 7 + seed) % alphabet.size()]);
    return text;
}

std::string urlEncodedBody(std::size_t size) {
    std::string body = "action=getHosts&groupId=12&RPT_ID=42&name=Office%20hosts+%C3%A9";
    for (int i = 0; body.size() < size; ++i) {
        body += "&field" + std::to_string(i) + "=" + filler(40, i) + "%2C%3A";
    }
    body.resize(size);
    return body;
}

std::string multipartBody(std::size_t size, const std::string& boundary) {
    auto part = [&](const std::string& name, const std::string& content) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + content + "\r\n";
    };
    std::string body = part("action", "addPolicy") + part("groupId", "12") + part("RPT_ID", "42");
    const std::string closing = "--" + boundary + "--\r\n";
    const std::string head = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"data\"; filename=\"a\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n";
    const std::size_t content = size - body.size() - head.size() - 2 - closing.size();
    body += head + filler(content, 3) + "\r\n" + closing;
    return body;
}

void parseAndValidate(benchmark::State& state, const std::string& body, const std::string& contentType) {
    const cgictl::ParametersValidator validator;
    for (auto _ : state) {
        quillon_test::FakeRequestSource request = quillon_test::postOf(body);
        request.set("CONTENT_TYPE", contentType)
            .set("QUERY_STRING", "cb=1702393939")
            .set("HTTP_COOKIE", "lang=en; SID=0123456789ABCDEF0123456789ABCDEF")
            .set("HTTP_USER_AGENT", "Mozilla/5 (X11; Linux x86_64)");
        cgictl::CGI record(request, kLimit);
        validator.validate(record);
        if (record.tooLarge || record.paramMap.size() < 4) {
            state.SkipWithError("the body was not parsed");
            break;
        }
        benchmark::DoNotOptimize(record.paramMap);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void UrlEncoded2K(benchmark::State& state) {
    parseAndValidate(state, urlEncodedBody(2048), "application/x-www-form-urlencoded");
}

void Multipart64K(benchmark::State& state) {
    const std::string boundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
    parseAndValidate(state, multipartBody(65535, boundary), "multipart/form-data; boundary=" + boundary);
}

// A hostile request that fills the front's buffer: a body of 48 KB of dashes under a boundary of dashes
// that differs in its last character, so that a search for the delimiter compares the whole boundary
// at every byte. The boundary's length (the argument) must not multiply the cost.
void MultipartNearMisses(benchmark::State& state) {
    const std::string boundary = std::string(static_cast<std::size_t>(state.range(0)) - 1, '-') + "x";
    const std::string body(48 * 1024, '-');
    for (auto _ : state) {
        cgictl::CGI record;
        cgictl::parseMultipartBody(record, body, "multipart/form-data; boundary=" + boundary);
        benchmark::DoNotOptimize(record.paramMap);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

BENCHMARK(UrlEncoded2K)->Unit(benchmark::kMicrosecond);
BENCHMARK(Multipart64K)->Unit(benchmark::kMicrosecond);
BENCHMARK(MultipartNearMisses)->Arg(70)->Arg(4096)->Arg(24 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace
