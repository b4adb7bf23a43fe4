// The files of enrollment packages over the embedded server's seed (orvoaut/data/mdm.json): every
// package is offered as an iOS profile (6000 bytes), an Android package (1.5 MiB) and a Windows
// installer (1 MiB). Package 501 is alive, 502 has expired; 601 lives on the first virtual server.
#include <sstream>

#include "GatewayFixture.h"
#include "orvoaut/testing/ServerControl.h"
#include "platform/com/ComObject.h"
#include "tests/support/BreakingBuffer.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace E = cgictl::Error;
using Strings = std::vector<std::string>;
// One mebibyte is also the largest count the tests expect in a single chunk call. The Android file
// has 1048576 + 524288 = 1572864 bytes, so a full read ends with a half-size chunk, while the
// Windows file fills exactly one.
constexpr int32_t kMiB = 1048576;
constexpr int32_t kAndroidSize = kMiB + kMiB / 2;
// These must equal the seeds the embedded server uses for the two files of package 501, because
// the expected bytes are generated from them and not read from disk.
constexpr LONG kAndroidSeed = 702, kWindowsSeed = 703;

// The platform words overlap: this agent also names Safari, and the iPhone one contains "Mac OS
// X". The expected content types and file name quoting below depend on these exact texts.
const std::string kChrome = "Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/120.0 Safari/537.36";
const std::string kIPhone = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Safari/604.1";
const std::string kAndroid = "Mozilla/5.0 (Linux; Android 14) Mobile Safari/537.36";

// The record the console makes for the file information: type, size ("-1" until filled), extension.
iBVData freshFileInfo() {
    iBVData info;
    info.addStringParam(L"TQMDM_ENR_PKG_FILE_TYPE", L"");
    // Only the cases ending in status 3 replace this -1, so a remaining "-1" shows that no single
    // file was chosen.
    info.addLongParam(L"TQMDM_ENR_PKG_FILE_SIZE", -1);
    info.addStringParam(L"TQMDM_ENR_PKG_FILE_EXT", L"");
    return info;
}

// Rebuilds the part of a generated file that starts at the given offset, so a transfer that begins
// in mid-file can be compared without making the whole file. A size of 0 gives an empty string,
// which the cases starting at or past the end rely on.
std::string fileBytes(LONG seed, int64_t from, size_t size) {
    std::string bytes(size, '\0');
    orvoaut::fillPackageBytes(seed, from, reinterpret_cast<uint8_t*>(bytes.data()), size);
    return bytes;
}

// A device object whose file chunks are texts, not byte arrays; it serves nothing else.
class TextChunkDevices : public qcom::ComObject<IOrvoUserDevices> {
public:
    HRESULT raw_PutAdmServer(IOrvoProxy*) override { return S_OK; }
    // Detach passes ownership of the string to the caller's VARIANT; without it the temporary
    // would free the string on leaving the statement. The call reports success, so the gateway can
    // notice the fault only by looking at the type of the chunk.
    HRESULT raw_GetEnrollmentPackageFileData(BSTR, BSTR, LONGLONG, LONG, VARIANT* chunk) override {
        *chunk = _variant_t(L"not bytes").Detach();
        return S_OK;
    }
    // The remaining methods fail with E_NOTIMPL, so a transfer that came to depend on one of them
    // would not pass unnoticed.
    HRESULT raw_GetDevices(VARIANT*, IOrvoCollection**) override { return E_NOTIMPL; }
    HRESULT raw_FindDevices(BSTR, IOrvoCollection*, IOrvoCollection*, IOrvoResultSet**) override { return E_NOTIMPL; }
    HRESULT raw_GetDeviceLatest(LONG, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT raw_GetCommandsLibrary(IOrvoCollection**) override { return E_NOTIMPL; }
    HRESULT raw_GetDecipheredCommandList(LONGLONG, IOrvoCollection*, IOrvoCollection**) override { return E_NOTIMPL; }
    HRESULT raw_GetEnrollmentPackages(VARIANT*, IOrvoCollection**) override { return E_NOTIMPL; }
    HRESULT raw_GetCommands(LONG, IOrvoCollection**) override { return E_NOTIMPL; }
    HRESULT raw_PostCommand(LONG, BSTR, BSTR, IOrvoParams*, LONG, LONG) override { return E_NOTIMPL; }
    HRESULT raw_RecallCommand(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT raw_DeleteCommand(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT raw_DeleteDevice(LONG) override { return E_NOTIMPL; }
    HRESULT raw_GetJournalRecords(LONG, IOrvoCollection**) override { return E_NOTIMPL; }
    HRESULT raw_CreateEnrollmentPackage(VARIANT*, LONG, LONG, LONG, BSTR, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT raw_DeleteEnrollmentPackage(LONGLONG) override { return E_NOTIMPL; }
    HRESULT raw_GenerateQRCode(BSTR, LONG, LONG, VARIANT*) override { return E_NOTIMPL; }
    HRESULT raw_GetEnrollmentPackageFileInfo(BSTR, BSTR, BSTR, IOrvoParams**) override { return E_NOTIMPL; }
};

// Each test gets a gateway connected to the servers, plus the rows and the information record that
// the file information calls fill. Checks on server traffic read the embedded server's journal,
// which keeps growing within a test until clearJournal is called.
class MdmFiles : public gateway_test::GatewayTest {
protected:
    void SetUp() override {
        // The base fixture has to be set up before the gateway is connected. The connections serve
        // both the main key "0" and virtual server keys such as "2:1:1".
        GatewayTest::SetUp();
        connectEveryServer(gateway);
    }

    // The arguments of the chunk calls, in order.
    static Strings chunkCalls() {
        Strings out;
        // Collects the calls made since the journal was last cleared, so a test that loops over
        // cases must clear it per case before comparing the result.
        for (const auto& e : calls("GetEnrollmentPackageFileData")) out.push_back(e.arguments);
        return out;
    }

    // The length is the one the request announced, not the number of bytes that follow, so a body
    // that ends short still has this head. The name part is passed complete because its quoting
    // varies with the browser.
    static std::string head(const std::string& type, int32_t len, const std::string& namePart) {
        return "Content-Type:" + type + "\r\nContent-Length:" + std::to_string(len) +
               "\r\nAccept-Ranges: bytes\r\nContent-Disposition: attachment; " + namePart + "\r\n\r\n";
    }

    gateway_test::Gateway gateway;
    std::vector<iBVData> rows;
    iBVData info = freshFileInfo();
};

TEST_F(MdmFiles, FileInformationByStatus) {
    struct Case {
        const char* package;
        const char* type;
        std::string agent;
        const char* key;
        // As the cases show, 0 means the package was not found on the key's server, 1 that the
        // file types are offered for choice, 2 that the package has expired, and 3 that one file
        // was determined.
        int32_t status;
        Strings rowTypes;  // TQMDM_ENR_PKG_FILE_TYPE of the rows appended
        const char* size;  // the file information's size afterwards
        const char* ext;
    } cases[] = {
        {"501", "", kIPhone, "0", 3, {"ios"}, "6000", "mobileconfig"},
        {"501", "", kAndroid, "0", 3, {"android"}, "1572864", "apk"},
        {"501", "WINDOWS", kIPhone, "0", 3, {"windows"}, "1048576", "exe"},  // the type wins
        {"501", "", "curl/8.0", "0", 1, {"ios", "android", "windows"}, "-1", ""},
        {"501", "plan9", kChrome, "0", 1, {"ios", "android", "windows"}, "-1", ""},
        {"502", "", kIPhone, "0", 2, {}, "-1", ""},  // expired
        {"777", "", kIPhone, "0", 0, {}, "-1", ""},  // unknown
        {"601", "", kIPhone, "2:1:1", 3, {"ios"}, "6000", "mobileconfig"},
        {"501", "", kIPhone, "2:1:1", 0, {}, "-1", ""},  // the main server's package
    };
    for (const auto& c : cases) {
        // The blank row put in here must survive at index 0, which is why the loop over the types
        // below starts at 1. An implementation that cleared the vector would lose a type from the
        // comparison.
        rows.assign(1, iBVData());  // rows are appended to, never replaced
        info = freshFileInfo();
        // The check of the arguments below takes the first journal entry, which must belong to
        // this case and not to an earlier one.
        orvoaut::clearJournal();
        EXPECT_EQ(gateway.GetEnrollmentPackageFileInfo(&rows, c.package, c.type, c.agent, &info, c.key), c.status)
            << c.package << " " << c.agent;
        Strings types;
        for (size_t i = 1; i < rows.size(); ++i) types.push_back(field(rows[i], L"TQMDM_ENR_PKG_FILE_TYPE"));
        EXPECT_EQ(types, c.rowTypes) << c.package << " " << c.agent;
        EXPECT_EQ(field(info, L"TQMDM_ENR_PKG_FILE_SIZE"), c.size);
        EXPECT_EQ(field(info, L"TQMDM_ENR_PKG_FILE_EXT"), c.ext);
        // The server is asked even when the answer is status 0, 1 or 2, and it gets the agent and
        // the type unchanged. With no such call, at(0) throws and the test fails.
        EXPECT_EQ(calls("GetEnrollmentPackageFileInfo").at(0).arguments,
                  std::string("package=") + c.package + " agent=" + c.agent + " type=" + c.type);
    }
    // Status 1: the type rows alone; status 3: the one file row, the same as the information.
    rows.clear();
    // The agent "curl" names no platform, so the three types come back in the order ios, android,
    // windows, and index 1 is the Android row. It carries two fields, type and display name, but
    // no size or extension.
    gateway.GetEnrollmentPackageFileInfo(&rows, "501", "", "curl", &info, "0");
    EXPECT_EQ(field(rows[1], L"TQMDM_ENR_PKG_FILE_TYPE_DN"), "Android application package");
    EXPECT_EQ(rows[1].fields().size(), 2u);
    rows.clear();
    // With an empty agent the type alone decides. It is written in lower case here and in upper
    // case in the table above, and both are accepted.
    gateway.GetEnrollmentPackageFileInfo(&rows, "501", "android", "", &info, "0");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fields().size(), 3u);
    EXPECT_EQ(field(rows[0], L"TQMDM_ENR_PKG_FILE_EXT"), "apk");
    EXPECT_EQ(field(rows[0], L"TQMDM_ENR_PKG_FILE_SIZE"), "1572864");
}

TEST_F(MdmFiles, InformationFailuresAreServerErrorsWithoutTheExpression) {
    // The ids must be whole decimal numbers: empty text, trailing letters and a minus sign are
    // refused. The last one is 2^63, one more than a signed 64-bit integer can hold.
    for (const char* id : {"", "abc", "12abc", "-1", "9223372036854775808"})
        EXPECT_THROW(gateway.GetEnrollmentPackageFileInfo(&rows, id, "", kIPhone, &info, "0"), E::InvalidRequestError)
            << id;
    // The ids are checked before any server call. This also relies on the connecting in SetUp
    // leaving no entries in the journal.
    EXPECT_TRUE(orvoaut::journal().empty());

    // The number selects which call fails, here the first one; the chunk test below passes 2 to
    // let one chunk through before the fault.
    orvoaut::failCall("orvoaut.OrvoUserDevices", "GetEnrollmentPackageFileInfo", 1, E_FAIL, L"no answer");
    try {
        gateway.GetEnrollmentPackageFileInfo(&rows, "501", "", kIPhone, &info, "0");
        // Without this line the test would pass when the call returned normally, since the checks
        // sit in the handler.
        ADD_FAILURE() << "no error";
    } catch (const E::InternalServerError& e) {
        EXPECT_EQ(attribute<E::errinfo_ComDescription>(e), "no answer");
        // The COM description is kept for the caller, but the source expression that failed must
        // not be attached. The throwing function is still recorded.
        EXPECT_EQ(boost::get_error_info<E::errinfo_ComExpression>(e), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
    }
    EXPECT_TRUE(rows.empty());
}

TEST_F(MdmFiles, HeadsByUserAgent) {
    struct Case {
        std::string agent;
        std::string type;
        std::string namePart;
    } cases[] = {
        {kIPhone, "application/x-apple-aspen-config", "filename=tqmdm.mobileconfig"},  // Safari
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) Firefox/120.0", "application/x-apple-aspen-config",
         "filename=\"tqmdm.mobileconfig\""},
        {kAndroid, "application/vnd.android.package-archive", "filename=tqmdm.mobileconfig"},
        {kChrome, "application/exe", "filename=tqmdm.mobileconfig"},
        {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1)", "application/exe", "filename=\"tqmdm.mobileconfig\""},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        // A length of 0 yields the head alone. The type asked for is "ios" throughout, yet the
        // content type follows the agent: the Chrome agent on Windows gets application/exe. The
        // extension argument goes into the file name as given.
        gateway.GetEnrollmentPackageFileData("501", "ios", "mobileconfig", c.agent, 0, 0, out, "0");
        EXPECT_EQ(out.str(), head(c.type, 0, c.namePart)) << c.agent;
    }
    EXPECT_TRUE(chunkCalls().empty());  // no length, no bytes
}

TEST_F(MdmFiles, WholeFilesComeInChunksOfOneMebibyte) {
    struct Case {
        const char* type;
        LONG seed;
        int32_t size;
        Strings chunks;
    } cases[] = {
        {"android",
         kAndroidSeed,
         kAndroidSize,
         {"package=501 type=android position=0 count=1048576",
          "package=501 type=android position=1048576 count=524288"}},
        {"windows", kWindowsSeed, kMiB, {"package=501 type=windows position=0 count=1048576"}},
    };
    for (const auto& c : cases) {
        // The list of chunk calls is compared as a whole, so calls left over from the previous
        // case would break it.
        orvoaut::clearJournal();
        quillon_test::TraceCapture trace;
        std::ostringstream out;
        gateway.GetEnrollmentPackageFileData("501", c.type, "apk", kChrome, 0, c.size, out, "0");
        const std::string answer = out.str();
        const std::string expectedHead = head("application/exe", c.size, "filename=tqmdm.apk");
        // This must stop the test on failure, because the comparisons below cut the answer at the
        // head's length and assume that the body is complete.
        ASSERT_EQ(answer.size(), expectedHead.size() + size_t(c.size));
        EXPECT_EQ(answer.substr(0, expectedHead.size()), expectedHead);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing more than a mebibyte of
        // binary data, as EXPECT_EQ would.
        EXPECT_TRUE(answer.substr(expectedHead.size()) == fileBytes(c.seed, 0, size_t(c.size))) << c.type;
        EXPECT_EQ(chunkCalls(), c.chunks);
        EXPECT_TRUE(trace.contains("...Orvoaut::GetEnrollmentPackageFileData size= " + std::to_string(c.size)));
        // Reaching the announced length exactly at the file's end is a complete transfer and must
        // not be logged as a short one.
        EXPECT_FALSE(trace.contains("GetEnrollmentPackageFileData: the file ended"));
    }
}

// Chunks are counted from the requested start, not from multiples of a mebibyte in the file, so
// 100000 bytes from 1000000 take one call. From 100, the reads bring 1048576 and then 524188
// bytes; 100 are still owed, and a third call finds nothing more, leaving 1572764 sent.
TEST_F(MdmFiles, TheBodyStopsAtTheLengthOrTheFilesEnd) {
    struct Case {
        int32_t start;
        int32_t len;
        size_t sent;     // bytes after the head
        size_t calls;    // chunk calls
        bool endsShort;  // logged at Error
    } cases[] = {
        {0, 100, 100, 1, false},
        {1000000, 100000, 100000, 1, false},                       // across the first chunk's end
        {100, kAndroidSize, size_t(kAndroidSize - 100), 3, true},  // the file ends first
        {kAndroidSize, 10, 0, 1, true},                            // start at the end
        {kAndroidSize + 5000, 10, 0, 1, true},                     // start past the end
    };
    for (const auto& c : cases) {
        orvoaut::clearJournal();
        // A separate capture limited to errors is made for each case, so a message from one short
        // transfer cannot satisfy the check of the next.
        quillon_test::TraceCapture errors(cctrace::Level::Error);
        std::ostringstream out;
        // A body shorter than the head announced fails, so that the request cannot end as if it were whole.
        const auto fetch = [&] {
            gateway.GetEnrollmentPackageFileData("501", "android", "apk", kChrome, c.start, c.len, out, "0");
        };
        if (c.endsShort) {
            EXPECT_THROW(fetch(), cgictl::Error::InternalServerError) << c.start << "+" << c.len;
        } else {
            EXPECT_NO_THROW(fetch()) << c.start << "+" << c.len;
        }
        // The head announces the requested length even where fewer bytes exist, since it is
        // written before the file's end is known. That is why a short body has to be raised as an
        // error.
        const std::string expectedHead = head("application/exe", c.len, "filename=tqmdm.apk");
        const std::string answer = out.str();
        ASSERT_GE(answer.size(), expectedHead.size());
        EXPECT_EQ(answer.substr(0, expectedHead.size()), expectedHead);
        EXPECT_TRUE(answer.substr(expectedHead.size()) == fileBytes(kAndroidSeed, c.start, c.sent))
            << c.start << "+" << c.len;
        EXPECT_EQ(chunkCalls().size(), c.calls) << c.start << "+" << c.len;
        EXPECT_EQ(errors.contains("the file ended"), c.endsShort) << errors.joined();
    }
}

TEST_F(MdmFiles, RefusedRequestsWriteNothing) {
    struct Case {
        const char* package;
        const char* ext;
        int32_t start;
        int32_t len;
    } cases[] = {
        {"501", "", 0, 1},
        {"501", "exe\r\nSet-Cookie: a=b", 0, 1},
        {"501", "a.b", 0, 1},
        {"501", "../x", 0, 1},
        {"501", "abcdefghijklmnopq", 0, 1},  // 17
        {"501", "\xc3\xa9xe", 0, 1},
        {"501", "exe", -1, 1},
        {"501", "exe", 0, -1},
        {"12abc", "exe", 0, 1},
        {"", "exe", 0, 1},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        // The extension becomes part of a header line, so a line break in it would start another
        // header. Dots, slashes, non-ASCII bytes and more than 16 characters are refused too, as
        // are negative positions and lengths.
        EXPECT_THROW(
            gateway.GetEnrollmentPackageFileData(c.package, "windows", c.ext, kChrome, c.start, c.len, out, "0"),
            E::InvalidRequestError)
            << c.ext;
        // The checks come before the head is written, so a refused request leaves the stream
        // untouched and can still be answered with an error.
        EXPECT_EQ(out.str(), "") << c.ext;
    }
    EXPECT_TRUE(orvoaut::journal().empty());
    std::ostringstream out;  // the longest extension allowed
    gateway.GetEnrollmentPackageFileData("501", "windows", "abcdefghijklmnop", kChrome, 0, 0, out, "0");
    EXPECT_EQ(out.str(), head("application/exe", 0, "filename=tqmdm.abcdefghijklmnop"));
}

TEST_F(MdmFiles, ABrokenStreamEndsTheTransferQuietly) {
    quillon_test::TraceCapture trace;
    // The buffer gives out at 524288 bytes, in the middle of writing the first chunk of 1048576.
    quillon_test::BreakingBuffer buffer(kMiB / 2);
    std::ostream out(&buffer);
    // The call stands without an exception check because it must return normally: a reader that
    // went away is no server fault, unlike a file that ends short.
    gateway.GetEnrollmentPackageFileData("501", "android", "apk", kChrome, 0, kAndroidSize, out, "0");
    EXPECT_EQ(chunkCalls().size(), 1u);  // none after the break
    EXPECT_TRUE(trace.contains("output stream are closed or broken. finish"));
    EXPECT_FALSE(trace.contains("the file ended"));
}

TEST_F(MdmFiles, AFailingChunkReadLeavesAfterTheHead) {
    orvoaut::failCall("orvoaut.OrvoUserDevices", "GetEnrollmentPackageFileData", 2, E_FAIL, L"disk gone");
    std::ostringstream out;
    EXPECT_EQ(raised([&] {
                  gateway.GetEnrollmentPackageFileData("501", "android", "apk", kChrome, 0, kAndroidSize, out, "0");
              }),
              E_FAIL);
    const std::string expectedHead = head("application/exe", kAndroidSize, "filename=tqmdm.apk");
    // The first chunk was already written when the second read failed, so the output holds the
    // head and 1048576 of the 1572864 bytes announced.
    EXPECT_EQ(out.str().size(), expectedHead.size() + size_t(kMiB));  // what came before stays written

    // A chunk that is no byte array fails the transfer after the head (logged at Error).
    {
        // The replacement must end with this block, because the cases below need the embedded
        // server's own device object to refuse them.
        gateway_test::StandInClassReplaced textChunks(CLSID_OrvoUserDevices, kProgIdOrvoUserDevices,
                                                      orvoaut::newUserDevices,
                                                      [] { return IUnknownPtr(qcom::makeObject<TextChunkDevices>()); });
        quillon_test::TraceCapture errors(cctrace::Level::Error);
        std::ostringstream text;
        EXPECT_THROW(gateway.GetEnrollmentPackageFileData("501", "android", "apk", kChrome, 0, kAndroidSize, text, "0"),
                     cgictl::Error::InternalServerError);
        EXPECT_EQ(text.str(), expectedHead);
        EXPECT_TRUE(errors.contains("no byte array")) << errors.joined();
    }

    // The server refuses unknown types and packages and expired packages once the head is out.
    struct Case {
        const char* package;
        const char* type;
        HRESULT hr;
    } cases[] = {{"501", "plan9", DISP_E_BADINDEX}, {"777", "ios", DISP_E_BADINDEX}, {"502", "ios", E_ACCESSDENIED}};
    for (const auto& c : cases) {
        std::ostringstream refused;
        EXPECT_EQ(raised([&] {
                      gateway.GetEnrollmentPackageFileData(c.package, c.type, "apk", kChrome, 0, 10, refused, "0");
                  }),
                  c.hr)
            << c.package << c.type;
        // The first server call for the file comes after the head, so these refusals reach the
        // caller as COM errors with the head already written, though without any body bytes.
        EXPECT_EQ(refused.str(), head("application/exe", 10, "filename=tqmdm.apk"));
    }
}

}  // namespace
