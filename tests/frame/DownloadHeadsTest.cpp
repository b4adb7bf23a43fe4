/*
 * Checks how the User-Agent header shapes download headers: the file name part of
 * Content-Disposition and the content type of an MDM package. Tables pair agent strings with exact
 * expected output, and captured traces confirm which path was taken.
 */
#include "frame/DownloadHeads.h"

#include <gtest/gtest.h>

#include "tests/support/TraceCapture.h"

namespace {

// Contains both the Chrome and the Safari token, as kSafari contains only the latter; both agents
// expect the name unquoted.
const char* const kChrome =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
const char* const kIE = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";
const char* const kSafari =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15";
const char* const kFirefox = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";

// The MSIE rows expect UTF-8 bytes percent-escaped in lower-case hex, so Ä becomes %c3%84, while a
// percent sign already in the name stays. Dot segments are resolved: dir/./x/../y.pdf gives
// dir/y.pdf. A backslash is escaped, except after a drive prefix, where it turns into a slash. In
// the other agents' rows CR and LF each become an underscore, so a name cannot start a new header
// line.
TEST(ContentDisposition, ByUserAgent) {
    const struct {
        const char* userAgent;
        std::wstring name;
        std::string part;
    } cases[] = {
        {kChrome, L"Отчёт 1.pdf", "filename=Отчёт 1.pdf"},
        {kSafari, L"Отчёт 1.pdf", "filename=Отчёт 1.pdf"},
        {kFirefox, L"Отчёт 1.pdf", "filename=\"Отчёт 1.pdf\""},
        {"", L"report.pdf", "filename=\"report.pdf\""},
        {kIE, L"my report.pdf", "filename=\"my%20report.pdf\""},
        {kIE, L"100%.pdf", "filename=\"100%.pdf\""},
        {kIE, L"Ä(1)!~_-*'.pdf", "filename=\"%c3%84(1)!~_-*'.pdf\""},
        {kIE, L"a\"b;c,d.pdf", "filename=\"a%22b%3bc%2cd.pdf\""},
        {kIE, L"dir/./x/../y.pdf", "filename=\"dir/y.pdf\""},
        {kIE, L"a\\b.pdf", "filename=\"a%5cb.pdf\""},
        {kIE, L"c:a\\b.pdf", "filename=\"c:a/b.pdf\""},
        {kChrome, L"evil\r\nSet-Cookie: x.pdf", "filename=evil__Set-Cookie: x.pdf"},
        {kFirefox, L"evil\nx.pdf", "filename=\"evil_x.pdf\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getContentDispositionFileName(c.name, "report", c.userAgent), c.part) << c.userAgent;
    }
}

TEST(ContentDisposition, OverlongEscapedNameFallsBack) {
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    // Escaping turns 3000 spaces into 9000 characters of %20. The result is then the second
    // argument, unquoted and unescaped.
    EXPECT_EQ(getContentDispositionFileName(std::wstring(3000, L' '), "setup.exe", kIE), "filename=setup.exe");
    EXPECT_TRUE(trace.contains("getContentDispositionFileName user_agent not found"));
    EXPECT_TRUE(trace.contains("getContentDispositionFileName result = filename=setup.exe"));
}

TEST(ContentDisposition, LogsUserAgentAndQuotedResult) {
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    getContentDispositionFileName(L"r.xml", "report", kFirefox);
    EXPECT_TRUE(trace.contains(std::string("getContentDispositionFileName user_agent=") + kFirefox));
    EXPECT_TRUE(trace.contains("getContentDispositionFileName result=filename=\"r.xml\""));
}

// Row three holds both Macintosh and Android and expects the Apple type, so Macintosh takes
// precedence. The iPad row shows that "Mac OS X" alone does not select it.
TEST(MdmPackageType, ByUserAgent) {
    const struct {
        const char* userAgent;
        const char* type;
    } cases[] = {
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", "application/x-apple-aspen-config"},
        {kSafari, "application/x-apple-aspen-config"},
        {"Mozilla/5.0 (Macintosh; Android 14)", "application/x-apple-aspen-config"},
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8)", "application/vnd.android.package-archive"},
        {"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "application/exe"},
        {kFirefox, "application/exe"},
        {"", "application/exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getMDMPackageName(c.userAgent), c.type) << c.userAgent;
    }
}

}  // namespace
