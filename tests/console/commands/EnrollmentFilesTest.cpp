// The files of enrollment packages at the console: which file suits a client, the console's download with
// byte ranges, and the download of a device that followed a package's QR code. The stand-in offers every
// live package (501 is one) as an iOS profile ("ios", 6000 bytes), an Android package and a Windows
// installer, their bytes made from the position.
#include "tests/console/commands/ConsoleFixture.h"

#include "frame/Error.h"
#include "orvoaut/testing/ServerControl.h"
#include "orvoaut/testing/TestSupport.h"

#include <boost/lexical_cast.hpp>

#include <vector>

namespace console_test {
namespace {

// This agent matches one file of the package, so the information request answers a single item,
// and the QR request the file itself. kNoDevice matches none, which leads to the list of types or
// the HTML page.
const char kIPhone[] = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 Safari/604.1";
const char kNoDevice[] = "curl/8.5.0";

// The stand-in's iOS profile, bytes [first, first + length).
std::string iosBytes(int64_t first, size_t length) {
    // The string gets its full length first, because fillPackageBytes writes straight into its
    // buffer.
    std::string bytes(length, '\0');
    // The offset goes along with the length, so a range can be compared with the same stretch of
    // the whole file: iosBytes(100, 5900) is the tail of iosBytes(0, 6000).
    orvoaut::fillPackageBytes(701, first, reinterpret_cast<uint8_t*>(bytes.data()), length);
    return bytes;
}

// Logs in for each test, since googletest builds a new fixture, and with it a new sample server
// and client, per test.
class EnrollmentFiles : public ConsoleTest {
public:
    // The login can run here because the COM thread, the server and the client are base class
    // parts and are complete before this body starts.
    EnrollmentFiles() { login(); }

    // The console's download of the iOS profile of package 501 with a byte range.
    std::string download(const char* left, const char* right, const char* agent = kIPhone) {
        // The size sent, 12, is deliberately not the file's 6000: the expected heads carry 6000,
        // which shows that the length comes from the server and not from the request.
        cgictl::CGI r = request({{"action", "getPackageDataMDM"},
                                 {"packageID", "501"},
                                 {"fileType", "ios"},
                                 {"fileExt", "mobileconfig"},
                                 {"fileSize", "12"},
                                 {"HTTP_USER_AGENT", agent}});
        // A null pointer leaves the parameter out, while an empty string is sent as an empty
        // value. Both forms occur in the range cases and must not be merged.
        if (left) r.setParam("LEFT_BYTES_RANGE", left);
        if (right) r.setParam("RIGHT_BYTES_RANGE", right);
        return run(r);
    }
};

// The complete head, up to and including its blank line, so a test can append the body directly.
// It is compared byte for byte, down to the missing space after the first two colons.
const std::string kIosHead =
    "Content-Type:application/x-apple-aspen-config\r\n"
    "Content-Length:6000\r\n"
    "Accept-Ranges: bytes\r\n"
    "Content-Disposition: attachment; filename=tqmdm.mobileconfig\r\n\r\n";

// With an agent that matches a file the status is 3 and the one item carries extension and size.
// Without a match the status is 1 and the items name the types offered, with display names.
TEST_F(EnrollmentFiles, InformationIsTheTypesOrTheOneFile) {
    EXPECT_EQ(run({{"action", "getPackageInfo"}, {"packageID", "501"}, {"HTTP_USER_AGENT", kIPhone}}),
              kJsonHead +
                  "{\n"
                  "    \"action\" : \"getPackageInfo\",\n"
                  "    \"data\" : {\n"
                  "        \"packageID\" : \"501\",\n"
                  "        \"status\" : \"3\",\n"
                  "        \"items\" : [\n"
                  "            {\n"
                  "                \"TQMDM_ENR_PKG_FILE_EXT\" : \"mobileconfig\",\n"
                  "                \"TQMDM_ENR_PKG_FILE_SIZE\" : \"6000\",\n"
                  "                \"TQMDM_ENR_PKG_FILE_TYPE\" : \"ios\"\n"
                  "            }\n"
                  "        ]\n"
                  "    }\n"
                  "}");
    const std::string types = run({{"action", "getPackageInfo"}, {"packageID", "501"}, {"HTTP_USER_AGENT", kNoDevice}});
    // The eight leading spaces tie the match to a direct member of "data" in the formatted layout.
    EXPECT_NE(types.find("        \"status\" : \"1\",\n"), std::string::npos) << types;
    EXPECT_NE(types.find("\"TQMDM_ENR_PKG_FILE_TYPE_DN\" : \"Android application package\""), std::string::npos);
    // No file has been chosen at this point, so no size may be given.
    EXPECT_EQ(types.find("TQMDM_ENR_PKG_FILE_SIZE"), std::string::npos);
}

// Both ends of a range are inclusive: 0 to 99 is 100 bytes, and an open range from 100 is 6000 -
// 100 = 5900 bytes. A left end that is no number gives the whole file without a 206 status, and
// one past the end gives a 416 with no body.
TEST_F(EnrollmentFiles, RangesOfTheConsolesDownload) {
    // Stops right before the length's digits, because each partial case appends its own number and
    // the rest of the head.
    const std::string partialHead =
        "Content-Type:application/x-apple-aspen-config\r\n"
        "Content-Length:";
    struct Case {
        const char* left;
        const char* right;
        std::string answer;
    } cases[] = {
        {nullptr, nullptr, kIosHead + iosBytes(0, 6000)},  // "fileSize" is not believed
        {"abc", "", kIosHead + iosBytes(0, 6000)},
        {"0", "99",
         "Status: 206 Partial Content\r\nContent-Range: bytes 0-99/6000\r\n" + partialHead +
             "100\r\nAccept-Ranges: bytes\r\nContent-Disposition: attachment; filename=tqmdm.mobileconfig\r\n\r\n" +
             iosBytes(0, 100)},
        {"100", "",
         "Status: 206 Partial Content\r\nContent-Range: bytes 100-5999/6000\r\n" + partialHead +
             "5900\r\nAccept-Ranges: bytes\r\nContent-Disposition: attachment; filename=tqmdm.mobileconfig\r\n\r\n" +
             iosBytes(100, 5900)},
        {"5000000", "", "Status: 416 Range Not Satisfiable\r\nContent-Range: bytes */6000\r\n\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(download(c.left, c.right), c.answer) << (c.left ? c.left : "-") << "-" << (c.right ? c.right : "-");
}

// The request asks for type "ios" with the same extension each time, so the agent is the one thing
// that varies. It decides the content type and whether the file name is quoted, which the MSIE
// case expects; the name itself stays the same.
TEST_F(EnrollmentFiles, HeadsByUserAgent) {
    struct Case {
        const char* agent;
        const char* type;
        const char* disposition;
    } cases[] = {
        {kIPhone, "application/x-apple-aspen-config", "filename=tqmdm.mobileconfig"},
        {"Mozilla/5.0 (Linux; Android 14) Chrome/120.0 Mobile Safari/537.36", "application/vnd.android.package-archive",
         "filename=tqmdm.mobileconfig"},
        {"Mozilla/5.0 (Windows NT 10.0) Chrome/120.0 Safari/537.36", "application/exe", "filename=tqmdm.mobileconfig"},
        {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)", "application/exe", "filename=\"tqmdm.mobileconfig\""},
    };
    for (const auto& c : cases) {
        const std::string answer = download(nullptr, nullptr, c.agent);
        // Cuts the answer after the blank line, the 4 being the length of the separator, so the
        // body is left out of the comparison. If the separator were missing, npos + 4 would wrap
        // to 3 and the three characters left would fail the comparison.
        EXPECT_EQ(answer.substr(0, answer.find("\r\n\r\n") + 4),
                  std::string("Content-Type:") + c.type + "\r\nContent-Length:6000\r\nAccept-Ranges: bytes\r\n" +
                      "Content-Disposition: attachment; " + c.disposition + "\r\n\r\n")
            << c.agent;
    }
}

// This request names no type, extension or size. The answer must still equal the console's full
// download, file name included, so all of these follow from the package and the agent.
TEST_F(EnrollmentFiles, QrDownloadServesTheDevicesFile) {
    EXPECT_EQ(run({{"action", "getPackageDataQRMDM"}, {"packageID", "501"}, {"HTTP_USER_AGENT", kIPhone}}),
              kIosHead + iosBytes(0, 6000));
}

TEST_F(EnrollmentFiles, QrDownloadWithoutAFileAnswersThePage) {
    const std::string page =
        run({{"action", "getPackageDataQRMDM"}, {"packageID", "501"}, {"HTTP_USER_AGENT", kNoDevice}});
    // The markup is joined by tabs without line breaks, while the embedded JSON keeps its
    // formatted layout. The Windows display name contains a closing script tag; its slash has to
    // arrive escaped as <\/script>, or the browser would end the script element in the middle of
    // the data.
    const std::string expected =
        "Content-Type:text/html; charset=utf-8\r\n\r\n"
        "<!DOCTYPE html><html>\t<head>"
        "\t    <meta name=\"viewport\" content=\"initial-scale=1.0, user-scalable=no\">"
        "\t\t<meta content=\"IE=8, IE=9\" http-equiv=\"X-UA-Compatible\" />"
        "\t\t<meta charset=\"utf-8\" />"
        "\t\t<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"
        "\t\t<title>Corvane Portal</title>"
        "\t\t<link href=\"/styles/bvwc.css?000001\" rel=\"stylesheet\" type=\"text/css\" />"
        "\t\t<script src=\"/scripts/tq-dev-1.js\" type=\"text/javascript\"></script>"
        "\t</head>"
        "<!--[if lt IE 7]><body class=\"ie ie6only\"> <![endif]-->"
        "<!--[if IE 7]><body class=\"ie ie7only\"> <![endif]-->"
        "<!--[if IE 8]><body class=\"ie ie8only\"> <![endif]-->"
        "<!--[if IE 9]><body class=\"ie ie9only\"> <![endif]-->"
        "<!--[if gt IE 9]><body><![endif]-->"
        "<!--[if !IE]><!--><body><!--<![endif]-->"
        "\t<script type=\"text/javascript\">"
        "\twindow.packageInfo = {"
        "\t\tpackageID :\"501\","
        "\t\tstatus :1 }; window.packageDataInfo ="
        "{\n"
        "    \"data\" : [\n"
        "        {\n"
        "            \"TQMDM_ENR_PKG_FILE_TYPE\" : \"ios\",\n"
        "            \"TQMDM_ENR_PKG_FILE_TYPE_DN\" : \"iOS configuration profile\"\n"
        "        },\n"
        "        {\n"
        "            \"TQMDM_ENR_PKG_FILE_TYPE\" : \"android\",\n"
        "            \"TQMDM_ENR_PKG_FILE_TYPE_DN\" : \"Android application package\"\n"
        "        },\n"
        "        {\n"
        "            \"TQMDM_ENR_PKG_FILE_TYPE\" : \"windows\",\n"
        "            \"TQMDM_ENR_PKG_FILE_TYPE_DN\" : \"Windows installer <\\/script><b>\"\n"
        "        }\n"
        "    ]\n"
        "}"
        "\t;</script>"
        "\t<div class=\"appLoader\">"
        "\t\t<div class=\"logo\"></div>"
        "\t</div>"
        "\t<div class=\"pageWrap\" style=\"display: none;\">"
        "\t\t<div class=\"mainPageWrap _subcontrols\"></div>"
        "\t</div>"
        "</body>"
        "</html>"
        "\r\n";
    EXPECT_EQ(page, expected);
}

// Values that would reach a head line, a page's script or the server unchecked are refused first.
TEST_F(EnrollmentFiles, BadIdsAndExtensionsReachNoServer) {
    // Recording starts after the constructor's login and before the first bad request, so calls
    // caused by the cases below are in the journal.
    orvoaut::enableJournal(true);
    // The type is a std::string, unlike its neighbours, because the last case starts with a NUL
    // byte, which a C string would cut to an empty value. The number 9223372036854775808 is 2^63,
    // one more than a signed 64-bit integer holds, and the long extension has 17 characters.
    struct Case {
        const char* action;
        const char* packageId;
        const char* fileExt;
        std::string fileType = "ios";
    } cases[] = {
        {"getPackageInfo", "501\"</script>", "mobileconfig"},
        {"getPackageDataQRMDM", "501abc", "mobileconfig"},
        {"getPackageDataQRMDM", "-501", "mobileconfig"},
        {"getPackageDataMDM", "9223372036854775808", "mobileconfig"},
        {"getPackageDataMDM", "501", "mobile config"},
        {"getPackageDataMDM", "501", "exe\r\nSet-Cookie: SID=1"},
        {"getPackageDataMDM", "501", ""},
        {"getPackageDataMDM", "501", "abcdefghijklmnopq"},
        // Without a type the server would pick a file by the user agent and then serve none after the head.
        {"getPackageDataMDM", "501", "mobileconfig", ""},
        {"getPackageDataMDM", "501", "mobileconfig", std::string("\0ios", 4)},
    };
    for (const auto& c : cases) {
        // Size and agent are valid in each case, so a refusal can be put down to the id, extension
        // or type under test.
        cgictl::CGI r = request({{"action", c.action},
                                 {"packageID", c.packageId},
                                 {"fileExt", c.fileExt},
                                 {"fileType", c.fileType},
                                 {"fileSize", "6000"},
                                 {"HTTP_USER_AGENT", kIPhone}});
        std::ostringstream out;
        EXPECT_THROW(client->executeCommand(r, out), cgictl::Error::InvalidRequestError)
            << c.action << " " << c.fileExt;
        // A head already written could not be taken back, so the refusal has to come before the
        // first byte.
        EXPECT_EQ(out.str(), "") << c.action;
    }
    // rfind with position 0 tests for a prefix: a result of 0 would mean that a call went to the
    // device object. The check runs over the whole journal after all cases.
    for (const auto& entry : orvoaut::journal())
        EXPECT_NE(entry.object.rfind("orvoaut.OrvoUserDevices", 0), 0u) << entry.method << " " << entry.arguments;
}

// The server has no "tv" file for this request. That has to show before the head goes out, since a
// head promising a length could not be followed by a body.
TEST_F(EnrollmentFiles, AFileTheServerDoesNotOfferIsAnError) {
    cgictl::CGI r = request({{"action", "getPackageDataMDM"},
                             {"packageID", "503"},
                             {"fileType", "tv"},
                             {"fileExt", "bin"},
                             {"fileSize", "6000"},
                             {"HTTP_USER_AGENT", kIPhone}});
    std::ostringstream out;
    EXPECT_THROW(client->executeCommand(r, out), cgictl::Error::InvalidRequestError);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace console_test
