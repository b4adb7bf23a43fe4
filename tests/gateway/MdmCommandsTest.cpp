// The gateway's device-command methods over the embedded server's seed (orvoaut/data/mdm.json): device
// 1001 (mask 0x1FF) holds four commands, 1003 supports none, 2001 lives on the first virtual server
// (key "2:1:1") and holds one. 1001's journal: Locate/LOCATE type 1, Locate type 2, a Mugshot with three
// photos, a Lock; 1002's journal is empty; the others have none.
#include <cstdlib>
#include <fstream>

#include "GatewayFixture.h"
#include "gateway/MDMFields.h"
#include "orvoaut/testing/ServerControl.h"
#include "platform/com/ByteArray.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace E = cgictl::Error;
using Strings = std::vector<std::string>;

const std::string kLocateGuid = "{6f1e0a10-0000-4000-8000-000000001002}";
// What the server assigns to the first command posted with an empty GUID. The last digits count up
// with each such posting.
const std::string kFirstPostedGuid = "{6f1e0a10-0000-4000-9000-000000000001}";

// Every server is connected before a test starts, so keys such as "2:1:1" work without a
// ConnectServer call.
class MdmCommands : public gateway_test::GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        connectEveryServer(gateway);
    }

    // One field of all collected rows, in list order, so a whole column can be compared at once.
    Strings column(const wchar_t* name) {
        Strings out;
        for (auto& row : rows) out.push_back(field(row, name));
        return out;
    }

    gateway_test::Gateway gateway;
    // The gateway's methods add to this vector, so a test that makes several calls clears it
    // between them or counts the rows left over.
    std::vector<iBVData> rows;
};

TEST_F(MdmCommands, LibraryRowsFollowTheServersOrder) {
    gateway.GetCommandsLibraryMDM(&rows, "2:1:1");
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(field(rows[0], L"TQMDM_CMD_TYPE"), "Lock");
    EXPECT_EQ(field(rows[2], L"TQMDM_CMD_FLAG"), "4");
    EXPECT_EQ(rows[0].fields().size(), 3u);
    EXPECT_EQ(calls("GetCommandsLibrary").at(0).server, "vserver:1");
}

TEST_F(MdmCommands, AnEmptyOrNullLibraryListsNothing) {
    for (const bool asNull : {false, true}) {
        // Both forms of a missing library must behave alike: a collection with no entries and no
        // collection at all.
        orvoaut::dropCommandsLibrary(asNull);
        rows.assign(1, iBVData());  // appended to, never cleared
        gateway.GetCommandsLibraryMDM(&rows, "0");
        EXPECT_EQ(rows.size(), 1u) << asNull;
    }
    // Without commands in the library the devices are listed with none, and none can be posted.
    orvoaut::dropCommandsLibrary(false);
    // Devices and commands are filled separately, so the devices can still be listed when the
    // commands are missing.
    std::vector<iBVData> devices, commands;
    gateway.GetDevicesMDM(&devices, &commands, "", "0");
    EXPECT_FALSE(devices.empty());
    EXPECT_TRUE(commands.empty());
    rows.clear();
    EXPECT_EQ(raised([&] { gateway.PostCommandMDM(&rows, "1001", "", "Lock", "1", "1", "0"); }), E_INVALIDARG);
}

// The order of the rows is the server's. Only the key's own server is asked, so a device id is
// valid just together with a matching key.
TEST_F(MdmCommands, DeviceCommandsComeFromTheKeysServer) {
    gateway.GetDeviceCommandsMDM(1001, &rows, "0");
    EXPECT_EQ(column(L"TQMDM_CMD_TYPE"), (Strings{"Lock", "Locate", "Alarm", "Wipe"}));
    EXPECT_EQ(column(L"TQMDM_CMD_STATUS"), (Strings{"0", "1", "2", "3"}));
    EXPECT_EQ(field(rows[3], L"TQMDM_CMD_RESULT_INFO"), "Failed: device offline");

    rows.clear();
    gateway.GetDeviceCommandsMDM(2001, &rows, "2:1:1");
    EXPECT_EQ(column(L"TQMDM_CMD_GUID"), (Strings{"{6f1e0a10-0000-4000-8000-000000002001}"}));
    // The virtual server does not see the main server's device.
    EXPECT_EQ(raised([&] { gateway.GetDeviceCommandsMDM(1001, &rows, "2:1:1"); }), DISP_E_BADINDEX);
}

// The posting goes to the server named by the key, but the answering list is read through the main
// server, which sees the virtual server's device as well.
TEST_F(MdmCommands, PostingSendsDefaultsAndListsOnTheMainServer) {
    quillon_test::TraceCapture trace;
    gateway.PostCommandMDM(&rows, "2001", "", "Locate", "1", "1", "2:1:1");
    const auto posted = calls("PostCommand");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].server, "vserver:1");
    // An empty GUID is sent as it is; the server then makes one up, as the list below shows.
    EXPECT_EQ(posted[0].arguments, "device=2001 guid= type=Locate deliver=1 process=1");
    EXPECT_EQ(calls("GetCommands").at(0).server, "main");
    EXPECT_EQ(column(L"TQMDM_CMD_GUID"), (Strings{"{6f1e0a10-0000-4000-8000-000000002001}", kFirstPostedGuid}));
    EXPECT_TRUE(trace.contains("PostCommandMDM deviceID=2001 commandType=Locate")) << trace.joined();

    // Flags are read as numbers up to the first other character.
    struct Case {
        // Blanks and a plus sign in front are accepted, text without leading digits gives 0, and a
        // number too large for 32 bits stops at 2147483647.
        const char* deliver;
        const char* process;
        const char* sent;
    } cases[] = {{"abc", "", "deliver=0 process=0"},
                 {" 7x", "+3", "deliver=7 process=3"},
                 {"-2", "99999999999", "deliver=-2 process=2147483647"}};
    for (const auto& c : cases) {
        // Cleared for each case, so that the first PostCommand entry is the one just made.
        orvoaut::clearJournal();
        gateway.PostCommandMDM(&rows, "1001", "{given}", "Alarm", c.deliver, c.process, "0");
        EXPECT_EQ(calls("PostCommand").at(0).arguments, std::string("device=1001 guid={given} type=Alarm ") + c.sent);
    }
}

TEST_F(MdmCommands, NegativeProcessFlagsListAsPosted) {
    // The listing reads its integer fields through an unsigned 32-bit value: the server keeps flags as
    // their 32 bits, so a negative posting neither breaks the list nor changes its text.
    for (const char* flags : {"-1", "-2147483648", "7"}) {
        rows.clear();
        gateway.PostCommandMDM(&rows, "1001", "{flags}", "Alarm", "1", flags, "0");
        // The newest command is last. A flag of -1 travels as 4294967295 and must read "-1" again
        // in the row.
        EXPECT_EQ(column(L"TQMDM_CMD_PROCESSFLAGS").back(), flags);
        EXPECT_EQ(column(L"TQMDM_CMD_GUID").back(), "{flags}");
    }
}

// The server's error is passed on and ends the call before the list is read, so neither rows nor a
// GetCommands entry appear.
TEST_F(MdmCommands, ARefusedPostingIsTheErrorAnswer) {
    struct Case {
        const char* device;
        const char* type;
        HRESULT hr;
    } cases[] = {{"1003", "Lock", E_INVALIDARG},  // the device supports no command
                 {"1001", "Nope", E_INVALIDARG},  // outside the library
                 {"1999", "Lock", DISP_E_BADINDEX}};
    for (const auto& c : cases) {
        orvoaut::clearJournal();
        EXPECT_EQ(raised([&] { gateway.PostCommandMDM(&rows, c.device, "", c.type, "1", "1", "0"); }), c.hr)
            << c.device << c.type;
        EXPECT_TRUE(rows.empty());
        EXPECT_TRUE(calls("GetCommands").empty());
    }
}

// Recalling is two steps, recall and then a new posting, and the second depends on the first
// having worked. The list is answered in either case.
TEST_F(MdmCommands, ARecalledCommandIsPostedAgainWithDefaults) {
    // Posted with flags 5 and 6, and it uses up the first generated GUID.
    gateway.PostCommandMDM(&rows, "1001", "", "Message", "5", "6", "0");
    rows.clear();
    orvoaut::clearJournal();
    gateway.RecallCommandMDM(&rows, "1001", kLocateGuid, "Locate", "2:1:1");
    EXPECT_EQ(calls("RecallCommand").at(0).arguments, "guid=" + kLocateGuid);
    EXPECT_EQ(calls("RecallCommand").at(0).server, "vserver:1");
    // The virtual server does not see 1001's command: nothing was recalled, nothing posted.
    EXPECT_TRUE(calls("PostCommand").empty());
    // The four commands from the seed and the Message posted above, read from the main server
    // despite the key.
    EXPECT_EQ(rows.size(), 5u);

    rows.clear();
    orvoaut::clearJournal();
    gateway.RecallCommandMDM(&rows, "1001", kLocateGuid, "Locate", "0");
    const auto posted = calls("PostCommand");
    ASSERT_EQ(posted.size(), 1u);
    // The repeated command gets flags of 1 and an empty GUID; the recalled one's GUID is not used
    // again.
    EXPECT_EQ(posted[0].arguments, "device=1001 guid= type=Locate deliver=1 process=1");
    EXPECT_EQ(posted[0].server, "main");
    const Strings guids = column(L"TQMDM_CMD_GUID");
    // Still five: Locate has gone and its successor was added at the end, with the second
    // generated GUID.
    ASSERT_EQ(guids.size(), 5u);
    EXPECT_EQ(std::count(guids.begin(), guids.end(), kLocateGuid), 0);
    EXPECT_EQ(guids.back(), "{6f1e0a10-0000-4000-9000-000000000002}");
}

TEST_F(MdmCommands, DeletionsAnswerWithTheList) {
    gateway.DeleteCommandMDM(&rows, "1001", kLocateGuid, "0");
    EXPECT_EQ(column(L"TQMDM_CMD_TYPE"), (Strings{"Lock", "Alarm", "Wipe"}));
    rows.clear();
    // Refused (unknown GUID): still the list.
    gateway.DeleteCommandMDM(&rows, "1001", kLocateGuid, "0");
    EXPECT_EQ(rows.size(), 3u);
}

TEST_F(MdmCommands, DeletingADevice) {
    // The trace line is written only on success, which makes it the sign to tell the outcomes
    // apart.
    quillon_test::TraceCapture trace;
    gateway.DeleteDeviceMDM("1002", "0");
    EXPECT_TRUE(trace.contains("...DeleteDeviceMDM"));
    EXPECT_EQ(raised([&] { gateway.GetDeviceCommandsMDM(1002, &rows, "0"); }), DISP_E_BADINDEX);

    // A second capture, because the first already holds the line from the successful deletion.
    quillon_test::TraceCapture again;
    // Unknown now: the server answers S_FALSE, which is no success here.
    EXPECT_EQ(raised([&] { gateway.DeleteDeviceMDM("1002", "0"); }), E_POINTER);
    EXPECT_FALSE(again.contains("...DeleteDeviceMDM"));
    // The virtual server cannot delete the main server's device.
    EXPECT_EQ(raised([&] { gateway.DeleteDeviceMDM("1001", "2:1:1"); }), E_POINTER);
    // All four commands are still there, so the refused call did not touch device 1001.
    gateway.GetDeviceCommandsMDM(1001, &rows, "0");
    EXPECT_EQ(rows.size(), 4u);
}

// Ids are checked before anything is sent. 4294967308 is 2^32 + 12 and would turn into 12 if it
// were cut to 32 bits, so it has to be refused and not shortened.
TEST_F(MdmCommands, DeviceIdsAreDigitsWithin32Bits) {
    struct Case {
        const char* id;
        bool refused;
    } cases[] = {{"12", false}, {"12abc", true}, {"abc", true}, {"-1", true}, {"4294967308", true}, {"", true}};
    for (const auto& c : cases) {
        orvoaut::clearJournal();
        // The same id goes through each method that takes it as text, so a method that skipped the
        // check would show up.
        const std::vector<std::function<void()>> methods = {
            [&] { gateway.PostCommandMDM(&rows, c.id, "", "Lock", "1", "1", "0"); },
            [&] { gateway.RecallCommandMDM(&rows, c.id, "{unknown}", "Locate", "0"); },
            [&] { gateway.DeleteCommandMDM(&rows, c.id, "{unknown}", "0"); },
            [&] { gateway.DeleteDeviceMDM(c.id, "0"); },
            [&] { gateway.GetDeviceJournalRecords(&rows, c.id, "0"); },
            [&] { gateway.GetDeviceJournalRecordPhoto(c.id, 0, 0); },
        };
        for (const auto& method : methods) {
            if (c.refused)
                EXPECT_THROW(method(), E::InvalidRequestError) << c.id;
            else
                EXPECT_NE(raised(method), S_OK) << c.id;  // no device 12: the server refuses
        }
        // A refused id leaves the journal empty; for "12", which is well formed, the calls do
        // reach the server and fail there.
        EXPECT_EQ(orvoaut::journal().empty(), c.refused) << c.id;
    }
    gateway.GetDeviceCommandsMDM(1001, &rows, "0");
    EXPECT_EQ(rows.size(), 4u);
}

TEST_F(MdmCommands, CreatedPackagesCarryTheirLink) {
    struct Case {
        const char* base;
        const char* link;  // before the id
    } cases[] = {
        {"https://console.corvane.test", "https://console.corvane.test/cgi-bin"},
        {"https://console.corvane.test/", "https://console.corvane.test//cgi-bin"},
        {"", "/cgi-bin"},
        {"https://x.test/%d%n", "https://x.test/%d%n/cgi-bin"},  // no printf formatting anywhere
    };
    // Beyond 32 bits on purpose, so that an id cut short anywhere on the way would show.
    orvoaut::setNextPackageId(4294967296LL + 7);
    LONGLONG expected = 4294967296LL + 7;
    for (const auto& c : cases) {
        orvoaut::clearJournal();
        const LONGLONG id = gateway.CreateEnrollmentPackageMDM(c.base, "ignored", "0");
        EXPECT_EQ(id, expected++);
        const std::string tail = "/tbvwc/?action=getPackageDataQRMDM&packageID=";
        const auto created = calls("CreateEnrollmentPackage");
        ASSERT_EQ(created.size(), 1u);
        // The link is base, "/cgi-bin", tail and a literal "%s". The base is taken as it stands: a
        // slash at its end is doubled, and percent signs in it come through unchanged.
        EXPECT_EQ(created[0].arguments,
                  std::string("owner=VT_NULL protocol=3 delivery=0 live=24 link=") + c.link + tail + "%s");
        std::vector<iBVData> packages;
        gateway.GetPackagesMDM("", &packages, "0");
        // The server has put the id in place of "%s"; the first package's link ends in 4294967303.
        // The newest package is last in the list.
        EXPECT_EQ(field(packages.back(), L"TQMDM_ENR_PKG_UNIFIED_URL"),
                  std::string(c.link) + tail + std::to_string(id));
    }
    // Deleted by its whole 64-bit id: the 32-bit reading would name package 7.
    gateway.DeleteEnrollmentPackageMDM("4294967303", "0");
    EXPECT_EQ(calls("DeleteEnrollmentPackage").at(0).arguments, "id=4294967303");
    // A second deletion fails because the first removed the package.
    EXPECT_EQ(raised([&] { gateway.DeleteEnrollmentPackageMDM("4294967303", "0"); }), DISP_E_BADINDEX);
}

TEST_F(MdmCommands, PackageIdsAreDigitsWithin64Bits) {
    // 9223372036854775808 is 2^63, one more than a signed 64-bit number can hold. A leading blank
    // is refused here, though the posting flags accept one.
    for (const char* id : {"", "abc", "12abc", "-1", " 1", "9223372036854775808", "99999999999999999999"})
        EXPECT_THROW(gateway.DeleteEnrollmentPackageMDM(id, "0"), E::InvalidRequestError) << id;
    EXPECT_TRUE(orvoaut::journal().empty());
}

// Reads the picture back with the zbarimg program, which must be installed where the test runs, so
// the check covers the content and not just the image format.
TEST_F(MdmCommands, QrCodesDecodeToTheirText) {
    const std::string text = "https://console.corvane.test/cgi-bin/tbvwc/?action=getPackageDataQRMDM&packageID=501";
    const _variant_t image = gateway.GenerateQRCodeMDM(text, "2:1:1");
    EXPECT_EQ(calls("GenerateQRCode").at(0).arguments, "text=" + text + " side=200 level=3");
    ASSERT_EQ(image.vt, VT_ARRAY | VT_UI1);
    const std::vector<uint8_t> png = qcom::readByteArray(image);
    ASSERT_GT(png.size(), 8u);
    // A PNG file starts with one non-text byte followed by the letters PNG, hence the range from 1
    // to 4.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    quillon_test::TempDirectory folder;
    {
        // Kept in a block of its own so that the stream is flushed and closed before the decoder
        // opens the file.
        std::ofstream out(folder.file("code.png"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    const std::string command =
        "zbarimg --raw -q '" + folder.file("code.png") + "' > '" + folder.file("decoded.txt") + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // zbarimg ends its output with a line break.
    EXPECT_EQ(quillon_test::readFile(folder.file("decoded.txt")), text + "\n");

    // 3000 bytes are more than the largest QR code can hold, 2953 at its lowest correction level.
    EXPECT_EQ(raised([&] { gateway.GenerateQRCodeMDM(std::string(3000, 'x'), "0"); }), E_INVALIDARG);
    EXPECT_EQ(raised([&] { gateway.GenerateQRCodeMDM("", "0"); }), E_INVALIDARG);
}

TEST_F(MdmCommands, JournalRowsByKind) {
    gateway.GetDeviceJournalRecords(&rows, "1001", "2:1:1");
    EXPECT_EQ(calls("GetJournalRecords").at(0).server, "main");  // whatever the key
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(column(L"recordID"), (Strings{"0", "1", "2", "3", "4"}));
    struct Case {
        // That makes 6 as the base: a position adds four fields for 10, and the photo count adds
        // one for 7. The kind is matched without regard to case, and the type must be 1 for a
        // position.
        size_t fields;  // the template's five and "recordID", then the kind's
        const wchar_t* name;
        const char* value;
    } cases[] = {
        {10, L"Latitude", "52.52"},             // "Locate", type 1
        {10, L"Speed", "3.25"},                 // "LOCATE", type 1
        {6, L"TQMDM_JRNL_CMD_TYPE", "Locate"},  // type 2: no position
        {7, L"Photos", "3"},
        {6, L"TQMDM_JRNL_RECORD", "Locked"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].fields().size(), cases[i].fields) << i;
        EXPECT_EQ(field(rows[i], cases[i].name), cases[i].value) << i;
    }

    // Neither an empty journal nor a missing one is an error; both add no rows.
    rows.clear();
    gateway.GetDeviceJournalRecords(&rows, "1002", "0");  // empty journal
    gateway.GetDeviceJournalRecords(&rows, "1003", "0");  // none
    EXPECT_TRUE(rows.empty());
}

// Record 3 is the Mugshot, and both indexes count from 0. A record without photos and a device
// without a journal give an empty variant, while an index out of range raises the server's error,
// so callers have to handle both.
TEST_F(MdmCommands, JournalPhotos) {
    for (int i = 0; i < 3; ++i) {
        const _variant_t image = gateway.GetDeviceJournalRecordPhoto("1001", 3, i);
        ASSERT_EQ(image.vt, VT_ARRAY | VT_UI1);
        const std::vector<uint8_t> bytes = qcom::readByteArray(image);
        // The length of 30 is given because the text contains zero bytes; without it the string
        // would end at the first one. The digit that follows is the photo's number counted from 1.
        const std::string expected = std::string(
                                         "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
                                         "\xff\xfe\x00\x0bphoto ",
                                         30) +
                                     char('1' + i) + "\r\n\xff\xd9";
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected) << i;
    }
    EXPECT_EQ(gateway.GetDeviceJournalRecordPhoto("1001", 0, 0).vt, VT_EMPTY);  // a location record
    EXPECT_EQ(gateway.GetDeviceJournalRecordPhoto("1003", 0, 0).vt, VT_EMPTY);  // no journal
    // Three photos have the indexes 0 to 2, so 3 is the first one out of range; likewise 5 for the
    // five records below.
    EXPECT_EQ(raised([&] { gateway.GetDeviceJournalRecordPhoto("1001", 3, 3); }), DISP_E_BADINDEX);
    EXPECT_EQ(raised([&] { gateway.GetDeviceJournalRecordPhoto("1001", 5, 0); }), DISP_E_BADINDEX);
    EXPECT_EQ(raised([&] { gateway.GetDeviceJournalRecordPhoto("1001", -1, 0); }), DISP_E_BADINDEX);
}

}  // namespace
