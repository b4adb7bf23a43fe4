/*
 * Checks how the gateway lists packages, builds package names and streams an executable to an
 * output stream in chunks of 1 MiB. Expected contents come from the same byte generator the test
 * server offers, and the journal shows which chunks were asked for and in what order. Transfers
 * are also cut short by a broken stream, a failing server call and a chunk of the wrong type, to
 * pin what has been written or requested by then.
 */
#include <sstream>
#include <streambuf>

#include "GatewayFixture.h"
#include "platform/com/ComObject.h"
#include "tests/support/BreakingBuffer.h"
#include "tests/support/TimeZoneGuard.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace E = cgictl::Error;
constexpr size_t kMiB = 1048576;

// A packages object whose chunks are texts, not byte arrays.
class TextChunks : public qcom::ComObject<IOrvoPackages> {
public:
    HRESULT raw_PutAdmServer(IOrvoProxy*) override { return S_OK; }
    HRESULT raw_GetPackages(IOrvoCollection**) override { return E_NOTIMPL; }
    HRESULT raw_GetPackageInfo(LONG, IOrvoParams**) override { return E_NOTIMPL; }
    HRESULT raw_GetExecutablePackages(LONG, IOrvoCollection**) override { return E_NOTIMPL; }
    // Succeeds with a string variant, so the gateway has to notice the wrong type itself. Detach
    // hands the string to the caller, who must free it.
    HRESULT raw_GetExecutablePkgData(LONG, LONG, LONG, VARIANT* chunk) override {
        *chunk = _variant_t(L"not bytes").Detach();
        return S_OK;
    }
};

class Packages : public gateway_test::ConnectedGatewayTest {
protected:
    // Each byte depends on the executable and on its position, so a chunk that is repeated,
    // skipped or swapped shows up in the comparison.
    static std::string expectedBytes(LONG execId, size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = char(orvoaut::packageByte(execId, int64_t(i)));
        return bytes;
    }
    // The start positions of the chunks asked for, in order.
    static std::vector<std::string> chunkCalls() {
        std::vector<std::string> out;
        for (const auto& e : calls("GetExecutablePkgData")) out.push_back(e.arguments);
        return out;
    }
};

TEST_F(Packages, ListingsOfPackagesAndOfTheirExecutables) {
    std::vector<iBVData> rows(2);  // rows of an earlier call never survive
    gateway.GetPackages(&rows, 0);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(field(rows[0], L"TQPKG_ID"), "1");
    EXPECT_EQ(field(rows[0], L"TQHST_WKS_PRODUCT_NAME"), "1103");
    EXPECT_EQ(field(rows[2], L"TQPKG_DN"), "Corvane Mobile Device Management");

    gateway.GetPackages(&rows, 1);
    std::vector<std::pair<std::string, std::string>> listed;
    for (auto& row : rows) listed.emplace_back(field(row, L"TQPKG_EXECID"), field(row, L"TQPKG_DN"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"101", "Corvane Network Agent 10"},
        {"201", "Corvane Endpoint Security 11"},
        {"202", "Corvane Endpoint Security 11"},
        {"203", "Corvane Endpoint Security 11"},
        {"401", "Corvane Endpoint Security 11 full image"},
        {"402", "Corvane Endpoint Security 11 full image"},
    };
    EXPECT_EQ(listed, expected);  // the package without executables gives no row
    EXPECT_EQ(field(rows[1], L"TQPKG_PRODUCT_DN"), "Corvane Endpoint Security");
    EXPECT_EQ(field(rows[1], L"TQPKG_PRODUCT_VERSION"), "11.0.1.90");
    EXPECT_EQ(calls("PutAdmServer").at(0).server, "main");
}

TEST_F(Packages, TheAgentPackageAndPackagesByProduct) {
    EXPECT_TRUE(gateway.IsPackageID_Zudrin("1"));
    // The id is read as a leading number: the blank is skipped and the letters after the 1 are
    // ignored.
    EXPECT_TRUE(gateway.IsPackageID_Zudrin(" 1abc"));
    EXPECT_FALSE(gateway.IsPackageID_Zudrin("2"));
    EXPECT_FALSE(gateway.IsPackageID_Zudrin("5"));  // the agent's code, but as a number, not as text
    orvoaut::clearJournal();
    // Text without a leading number becomes id 0, which is still sent to the server; the error is
    // the server's answer, not a check of the text.
    EXPECT_EQ(raised([&] { gateway.IsPackageID_Zudrin("abc"); }), orvoaut::ORVO_E_NOT_FOUND);
    EXPECT_EQ(calls("GetPackageInfo").at(0).arguments, "id=0");

    EXPECT_EQ(gateway.GetPrivatePackageID("1103"), 1);
    EXPECT_EQ(gateway.GetPrivatePackageID("1200"), 2);  // the first of two
    EXPECT_EQ(gateway.GetPrivatePackageID("9999"), -1);
    EXPECT_EQ(gateway.GetPrivatePackageID(""), -1);
}

TEST_F(Packages, NamesInShortAndLongFormUnderTwoZones) {
    // Both cases stand for the same local wall-clock time. The second zone is on daylight time
    // then, four hours behind UTC, so its seconds are larger by 4 * 3600 = 14400: 1775831400 +
    // 14400 = 1775845800.
    struct Case {
        const char* zone;
        const char* seconds;
    } cases[] = {{"UTC0", "1775831400"}, {"EST5EDT,M3.2.0,M11.1.0", "1775845800"}};
    for (const auto& c : cases) {
        quillon_test::TimeZoneGuard zone(c.zone);
        std::wstring name = L"unchanged";
        gateway.CreatePackageName("201", &name, true);
        EXPECT_EQ(toUtf8(name), std::string("201.") + c.seconds + ".Corvane Endpoint Security_11.0.1.90") << c.zone;
        gateway.CreatePackageName(" 201x", &name, true);  // the caller's text stays as it is
        EXPECT_EQ(toUtf8(name), std::string(" 201x.") + c.seconds + ".Corvane Endpoint Security_11.0.1.90");
    }
    std::wstring name = L"unchanged";
    gateway.CreatePackageName("201", &name, false);
    EXPECT_EQ(toUtf8(name), "Corvane Endpoint Security_11.0.1.90");
    name = L"unchanged";
    // An id the server does not know raises nothing here and leaves the caller's string alone, so
    // a caller has to preset it to tell the difference.
    gateway.CreatePackageName("999", &name, true);
    EXPECT_EQ(toUtf8(name), "unchanged");
}

TEST_F(Packages, DataOfEverySizeWithAndWithoutHead) {
    // The sizes sit on and around the chunk boundary. With the formula below, 0 bytes take 1 call,
    // 1 byte 2, exactly 1 MiB 2, one byte more 3, and 3.5 MiB 4 + 1 = 5.
    struct Case {
        const char* id;
        size_t size;
    } cases[] = {{"402", 0}, {"203", 1}, {"101", kMiB}, {"202", kMiB + 1}, {"201", 3 * kMiB + kMiB / 2}};
    const std::string head =
        "Content-Type: application/exe\r\nContent-Disposition: attachment; filename=\"A_1.2.exe\"\r\n\r\n";
    for (const auto& c : cases) {
        for (const bool withHead : {true, false}) {
            orvoaut::clearJournal();
            std::ostringstream out;
            gateway.GetPackageData("filename=\"A_1.2.exe\"", c.id, out, withHead);
            const std::string body = expectedBytes(LONG(std::atoi(c.id)), c.size);
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary
            // data.
            EXPECT_TRUE(out.str() == (withHead ? head : "") + body) << c.id << " head " << withHead;
            // One call per full or partial chunk, and one for the empty end.
            const size_t asked = (c.size + kMiB - 1) / kMiB + 1;
            const auto made = chunkCalls();
            ASSERT_EQ(made.size(), asked) << c.id;
            // The closing call starts at the exact size, which shows that the position moves by
            // the bytes received and not by whole chunks: for 202 it is 1048577.
            EXPECT_EQ(made.back(), std::string("id=") + c.id + " start=" + std::to_string(c.size) + " size=1048576");
        }
    }
}

TEST_F(Packages, TheFileNameBringsNoLineBreakIntoTheHead) {
    std::ostringstream out;
    // CR, LF and the control byte are dropped while quotes and other text stay. A line break left
    // in would end the header early and turn the rest of the name into a header of its own.
    gateway.GetPackageData("filename=\"x\r\nSet-Cookie: a=b\x01\".exe", "203", out, true);
    EXPECT_EQ(out.str(),
              "Content-Type: application/exe\r\nContent-Disposition: attachment; "
              "filename=\"xSet-Cookie: a=b\".exe\r\n\r\n" +
                  expectedBytes(203, 1));
}

TEST_F(Packages, ABrokenStreamEndsTheTransferAsAnError) {
    quillon_test::TraceCapture trace;
    // The limit of 1.5 MiB falls inside the second chunk of a 3.5 MiB executable, so the first
    // chunk goes out whole and the break is met while the second is written.
    quillon_test::BreakingBuffer buffer(kMiB + kMiB / 2);
    std::ostream out(&buffer);
    EXPECT_THROW(gateway.GetPackageData("n", "201", out, false), E::InternalServerError);
    EXPECT_EQ(chunkCalls().size(), 2u);  // no chunk asked after the break
    EXPECT_TRUE(trace.contains("output stream are closed or broken. finish"));
    EXPECT_FALSE(trace.contains("...Orvoaut::GetPackageData size="));
}

TEST_F(Packages, AFailingOrMalformedChunkEndsTheTransfer) {
    // The 2 selects the second call of the method, so one full chunk gets through before the
    // failure.
    orvoaut::failCall("orvoaut.OrvoPackages", "GetExecutablePkgData", 2, E_FAIL, L"disk gone");
    std::ostringstream out;
    EXPECT_EQ(raised([&] { gateway.GetPackageData("n", "201", out, false); }), E_FAIL);
    EXPECT_EQ(out.str().size(), kMiB);  // what came before stays written

    // Has to stay in scope until the transfer below has run, as that call creates its packages
    // object from the class registered here.
    gateway_test::StandInClassReplaced textChunks(CLSID_OrvoPackages, kProgIdOrvoPackages, orvoaut::newPackages,
                                                  [] { return IUnknownPtr(qcom::makeObject<TextChunks>()); });
    std::ostringstream other;
    EXPECT_THROW(gateway.GetPackageData("n", "201", other, true), E::InternalServerError);
}

}  // namespace
