// The gateway's mobile-device methods over the embedded server's seed data (orvoaut/data/mdm.json):
// main-server devices 1001 (iOS, mask 0x1FF, host with a text code), 1002 (ActiveSync, 0x180, no
// host), 1003 (agent, 0, numeric code), 1004 (agent, top bit | 0x41, no code), 1005 (iOS, 0x7F, a host
// id two hosts share); 2001 on the first virtual server, 3001 on the second.
#include <sstream>

#include "GatewayFixture.h"
#include "gateway/MDMFields.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace E = cgictl::Error;

// Owner ids are written as 32 hexadecimal digits without dashes or a 0x prefix, the form the
// gateway accepts as a user id. Host ids, such as the one below, keep their dashes.
const std::string kAnna = "5a1c0000000040008000000000000001";  // owns 1001, 1002
const std::string kZoe = "5a1c0000000040008000000000000002";   // owns 1003, 1005
const std::string kCarl = "5a1c00000000400080000000000000ab";  // owns 1004
const std::string kDora = "5a1c0000000040008000000000000104";  // owns 2001 (first virtual server)
const std::string kIosHost = "1a2b0028-0028-4028-a028-000000100028";

// Each test gets a connected gateway and two row lists. Device rows and command rows come back
// separately and are tied together only by the device id in the command row. The journal shows
// which server was asked for what, which matters because one request can use both the main and a
// virtual server.
class MdmGateway : public gateway_test::GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        connectEveryServer(gateway);
    }

    // Keeps the order of the rows, so comparing a column also checks the sorting and the number of
    // rows.
    static std::vector<std::string> column(std::vector<iBVData>& rows, const wchar_t* name) {
        std::vector<std::string> out;
        for (auto& row : rows) out.push_back(field(row, name));
        return out;
    }

    // How many command rows name the device.
    static size_t commandsOf(std::vector<iBVData>& commands, const std::string& deviceId) {
        size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (auto& row : commands) n += field(row, L"deviceID") == deviceId;
        return n;
    }

    gateway_test::Gateway gateway;
    std::vector<iBVData> devices, commands;
};

using Strings = std::vector<std::string>;

TEST(MdmTemplates, FieldsTypesAndEmptyValues) {
    struct Case {
        // The templates are plain functions, so each case can make a fresh row and check it
        // without a server or a gateway.
        iBVData (*make)();
        size_t count;
        // The type numbers also decide the empty value a field starts with, which is checked for
        // the whole row further down.
        std::vector<std::pair<const wchar_t*, int32_t>> sample;  // some fields and their types
    } cases[] = {
        {getUserFieldsMDM, 5, {{L"TQSPL_USER_ID", 1}, {L"TQSPL_USER_ENABLED", 5}, {L"TQSPL_USER_NAME", 0}}},
        {getDeviceFieldsMDM, 9, {{L"TQMDM_DEVICE_SUPPORTED_COMMANDS", 7}, {L"TQMDM_DEVICE_STATUS", 1}}},
        {getDeviceSearchFieldsMDM, 25, {{L"Dev_BinId", 9}, {L"DevStatus", 1}, {L"AS_Identity", 0}}},
        {getActiveSyncFieldsMDM, 17, {{L"AS_FirstSyncTime", 2}, {L"AS_IsRemoteWipeSupported", 5}}},
        {getEndpointAgentFieldsMDM, 6, {{L"TEP_PolicyComplain", 5}}},
        {getIOSDeviceFieldsMDM, 34, {{L"ActivityDate", 0}, {L"OwnerCertSha1Hash", 9}, {L"DevCapacity", 1}}},
        {getUserListFieldsMDM, 29, {{L"ul_binId", 9}, {L"ul_wstrDistringuishedName", 0}, {L"spl_bDisabled", 5}}},
        {getGroupListFieldsMDM, 3, {{L"ul_nVServer", 1}}},
        // The package id is 64-bit: ids above 2^31 must not wrap.
        {getEnrollmentPackageFieldsMDM, 8, {{L"TQMDM_ENR_PKG_ID", 7}, {L"TQMDM_ENR_PKG_PWD", 0}}},
        {getPackageFileTypeFieldsMDM, 2, {{L"TQMDM_ENR_PKG_FILE_TYPE_DN", 0}}},
        {getCommandLibraryFieldsMDM, 3, {{L"TQMDM_CMD_FLAG", 7}}},
        {getDeviceCommandFieldsMDM, 6, {{L"TQMDM_CMD_PROCESSFLAGS", 1}, {L"TQMDM_CMD_RESULT_INFO", 0}}},
        {getJournalFieldsMDM, 5, {{L"TQMDM_JRNL_TIME_STAMP", 2}}},
        {getLocationFieldsMDM, 4, {{L"Speed", 8}}},
    };
    for (const auto& c : cases) {
        const iBVData row = c.make();
        EXPECT_EQ(row.fields().size(), c.count) << toUtf8(c.sample[0].first);
        for (const auto& [name, type] : c.sample) {
            const auto found = row.fields().find(name);
            // The iterator is dereferenced on the next line, so a missing field has to stop the
            // test here.
            ASSERT_NE(found, row.fields().end()) << toUtf8(name);
            EXPECT_EQ(found->second.type, type) << toUtf8(name);
        }
        for (const auto& [name, value] : row.fields()) {
            // Types 1, 2 and 7 start as "-1", type 5 as "1" and the rest as empty text.
            // TQMDM_ENR_PKG_ID, of type 7, therefore begins as "-1", and a template that adds a
            // field with another default fails here.
            const std::wstring empty = value.type == 1 || value.type == 2 || value.type == 7 ? L"-1"
                                       : value.type == 5                                     ? L"1"
                                                                                             : L"";
            EXPECT_EQ(value.text, empty) << toUtf8(name);
            EXPECT_FALSE(value.locked || value.policyValue) << toUtf8(name);
        }
    }
    // Name order, not declaration order.
    const auto names = getDeviceSearchFieldsMDM().getParamNames();
    const std::vector<std::wstring> head(names.begin(), names.begin() + 14);
    EXPECT_EQ(head, (std::vector<std::wstring>{L"AS_Identity", L"DevStatus", L"Dev_Alias", L"Dev_BinId", L"Dev_FrName",
                                               L"Dev_IMEI", L"Dev_Id", L"Dev_Model", L"Dev_OS", L"Dev_PhNumber",
                                               L"Dev_ProtocolId", L"DeviceUDID", L"HostDisplayName", L"HostId"}));
    EXPECT_EQ(names.back(), L"OwnerSamDomainName");
}

TEST(MdmTemplates, AMergeKeepsOneFieldPerNameAndResetsSharedOnes) {
    iBVData row = getDeviceSearchFieldsMDM();
    // Only DeviceUDID exists in both templates. It is filled before the merge to show that the
    // appended template overwrites it with its empty value, while Dev_Model, which the second one
    // lacks, keeps its text.
    row.addStringParam(L"DeviceUDID", L"filled");
    row.addStringParam(L"Dev_Model", L"kept");
    appendFieldsMDM(row, getIOSDeviceFieldsMDM());
    // The search template has 25 fields and the iOS one 34; with one name shared, the merged row
    // has 25 + 34 - 1 = 58.
    EXPECT_EQ(row.fields().size(), 58u);
    EXPECT_EQ(row.getValue(L"DeviceUDID"), L"");
    EXPECT_EQ(row.getValue(L"Dev_Model"), L"kept");
    EXPECT_EQ(row.param(L"DevCapacity").type, 1);
}

TEST_F(MdmGateway, UsersOfTheKeysServer) {
    std::vector<iBVData> rows;
    gateway.GetUsersMDM(&rows, "0");
    // Disabled users are listed as well; the third one has "0" in the enabled column.
    EXPECT_EQ(column(rows, L"TQSPL_USER_NAME"), (Strings{"aberg", "zangstrom", "cdahl"}));
    EXPECT_EQ(column(rows, L"TQSPL_USER_ENABLED"), (Strings{"1", "1", "0"}));
    EXPECT_EQ(field(rows[1], L"TQSPL_USER_FULL_NAME"), "Zoë Ångström");
    gateway.GetUsersMDM(&rows, "2:1:1");
    // The rows are not cleared between the calls, so ids 1 to 3 are from the main server and 4 was
    // added by the first virtual server.
    EXPECT_EQ(column(rows, L"TQSPL_USER_ID"), (Strings{"1", "2", "3", "4"}));  // appended
    EXPECT_EQ(calls("GetUsers").back().server, "vserver:1");
    rows.clear();
    // A server without users leaves the list empty and raises no error.
    gateway.GetUsersMDM(&rows, "2:2:1");
    EXPECT_TRUE(rows.empty());
}

// With an empty user id the devices come from the key's server through GetDevices, and only bits 0
// to 6 of the mask become commands. The listing by user, tested further down, works from a search
// and uses the whole mask.
TEST_F(MdmGateway, ListingWithoutUserDeciphersTheLowBitsAndAddsCodes) {
    quillon_test::TraceCapture trace;
    gateway.GetDevicesMDM(&devices, &commands, "", "0");
    EXPECT_FALSE(trace.contains("493-201-883") || trace.contains("734112"));  // codes stay out of the trace
    // The main server's listing also includes the devices of the virtual servers, 2001 and 3001.
    EXPECT_EQ(column(devices, L"TQMDM_DEVICE_ID"), (Strings{"1001", "1002", "1003", "1004", "1005", "2001", "3001"}));
    // The row keeps the whole mask; the commands come from its seven lowest bits.
    EXPECT_EQ(field(devices[1], L"TQMDM_DEVICE_SUPPORTED_COMMANDS"), "384");
    // The mask is shown as a signed 64-bit number, so the top bit makes it negative:
    // -9223372036854775808 + 0x41, which is 65, gives this value.
    EXPECT_EQ(field(devices[3], L"TQMDM_DEVICE_SUPPORTED_COMMANDS"), "-9223372036854775743");
    struct Case {
        const char* device;
        size_t commands;
        const char* code;
    } cases[] = {
        {"1001", 7, "493-201-883"},  // 0x1FF: the seven low bits
        {"1002", 0, ""},             // 0x180: no host, nothing below bit 7
        {"1003", 0, "734112"},       // a numeric code
        {"1004", 2, ""},             // top bit | 0x41: two low bits; the host has no code
        {"1005", 7, ""},             // two hosts share its host id
        {"2001", 7, ""},             // its host is not the main server's
        {"3001", 2, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(commandsOf(commands, cases[i].device), cases[i].commands) << cases[i].device;
        EXPECT_EQ(field(devices[i], L"AntiTheftRecoveryCode"), cases[i].code) << cases[i].device;
        // The field keeps its 64-bit type in every row, whatever the server answered for the
        // device.
        EXPECT_EQ(devices[i].param(L"TQMDM_DEVICE_LATEST").type, 7);
    }
    EXPECT_EQ(field(devices[0], L"TQMDM_DEVICE_LATEST"), "1765400000");
    EXPECT_EQ(field(commands[0], L"TQMDM_CMD_TYPE"), "Lock");
    // The sum of the table above, 7 + 0 + 0 + 2 + 7 + 7 + 2, so no command row belongs to an
    // unlisted device.
    EXPECT_EQ(commands.size(), 25u);
}

TEST_F(MdmGateway, ListingWithoutUserUsesTheKeysServer) {
    quillon_test::TraceCapture trace;
    gateway.GetDevicesMDM(&devices, &commands, "", "2:1:4");
    EXPECT_EQ(column(devices, L"TQMDM_DEVICE_ID"), (Strings{"2001"}));
    // The four device calls go to the server named by the key; at(0) also fails the test if one of
    // them was not made.
    for (const char* method : {"GetCommandsLibrary", "GetDevices", "GetDeviceLatest", "GetDecipheredCommandList"})
        EXPECT_EQ(calls(method).at(0).server, "vserver:1") << method;
    // The host search for the recovery code stays on the main server even under a virtual key.
    // Device 2001's host is unknown there, so its code remains empty.
    EXPECT_EQ(calls("FindHosts").at(0).server, "main");  // the recovery code
    EXPECT_EQ(calls("FindHosts").at(0).arguments, "filter=(TQHST_WKS_ID=\"brn-5e000000\")");
    EXPECT_TRUE(trace.contains("GetDevicesMDM ... sUserId="));
    EXPECT_TRUE(trace.contains("...GetDevicesMDM devices=1 commands=7"));
    EXPECT_FALSE(trace.contains("555-010"));  // the host's code on its own server is never logged
}

// With a user id the devices are found by a search for their owner, so the rows carry the search
// fields, such as Dev_Id, in place of TQMDM_DEVICE_ID. Mask 0x1FF now gives nine commands and
// 0x180 gives two, where the listing without a user gave seven and none.
TEST_F(MdmGateway, ListingByUserSearchesTheMainServerAndDeciphersWholeMasks) {
    struct Case {
        std::string user;
        Strings devices;
        std::vector<size_t> commands;
    } cases[] = {
        {kAnna, {"1001", "1002"}, {9, 2}},  // 0x1FF and 0x180 whole
        {kZoe, {"1005", "1003"}, {7, 0}},   // Dev_BinId order, not the server's
        {kCarl, {"1004"}, {3}},             // the top bit names a command too
        {"5A1C00000000400080000000000000AB", {"1004"}, {3}},
    };
    for (auto& c : cases) {
        // Both lists are emptied so that the counts belong to one user alone.
        devices.clear();
        commands.clear();
        gateway.GetDevicesMDM(&devices, &commands, c.user, "0");
        EXPECT_EQ(column(devices, L"Dev_Id"), c.devices) << c.user;
        for (size_t i = 0; i < c.devices.size(); ++i)
            EXPECT_EQ(commandsOf(commands, c.devices[i]), c.commands[i]) << c.user;
        // The mask is fetched with the search because the deciphering needs it, but it must not
        // show up in the rows handed out.
        for (auto& row : devices) EXPECT_EQ(row.fields().count(L"Dev_SupportedCmds"), 0u);
    }
    // These are the rows of the last case, whose owner id was given in capital letters; the same
    // device as for the lower-case id was found.
    EXPECT_EQ(field(devices[0], L"Dev_BinId"), "D0000000000000000000000000001004");
}

TEST_F(MdmGateway, ListingByUserOnAVirtualKey) {
    gateway.GetDevicesMDM(&devices, &commands, kDora, "2:1:4");
    EXPECT_EQ(column(devices, L"Dev_Id"), (Strings{"2001"}));
    // Under a virtual key the work is split: the command library and the deciphering use the key's
    // server, while the search for the owner's devices runs on the main server.
    EXPECT_EQ(calls("GetCommandsLibrary").at(0).server, "vserver:1");
    const auto search = calls("FindDevices").at(0);
    EXPECT_EQ(search.server, "main");
    // The user id is placed into the filter behind "0x" without quotes, which is why its
    // characters are checked before the search.
    EXPECT_EQ(search.arguments, "filter=(OwnerBinId=0x" + kDora + ")");
    EXPECT_EQ(calls("GetDecipheredCommandList").at(0).server, "vserver:1");
}

TEST_F(MdmGateway, AnOwnerWithoutDevicesLogsZeroCounts) {
    quillon_test::TraceCapture trace;
    gateway.GetDevicesMDM(&devices, &commands, "5a1c00000000400080000000000000f1", "0");
    // An owner without devices is a normal result: nothing is raised, and the closing trace line
    // is still written with zero counts.
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(trace.contains("...GetDevicesMDM devices=0 commands=0")) << trace.joined();
    EXPECT_TRUE(trace.contains(" oUserDevices->FindDevices count=0"));
}

TEST_F(MdmGateway, ADecipheringFaultLeavesTheDeviceRow) {
    // The second call belongs to device 1002. Its row is added before its commands are deciphered,
    // so it stays in the list, while the nine commands of 1001 are the only command rows.
    orvoaut::failCall("orvoaut.OrvoUserDevices", "GetDecipheredCommandList", 2, E_FAIL, L"broken");
    EXPECT_EQ(raised([&] { gateway.GetDevicesMDM(&devices, &commands, kAnna, "0"); }), E_FAIL);
    EXPECT_EQ(column(devices, L"Dev_Id"), (Strings{"1001", "1002"}));
    EXPECT_EQ(commands.size(), 9u);
}

TEST_F(MdmGateway, RefusedUserIdsReachNoServer) {
    // The text must consist of pairs of hexadecimal digits: "1A2" has an odd count, and "0x1A"
    // brings a prefix that the filter adds itself. Brackets and quotes would change the meaning of
    // the filter.
    const std::string refused[] = {"1A2", "zz", "0x1A", "1A 2B", "1A)(Dev_Id>0", "1a\"", "\xC3\xA9\xC3\xA9"};
    for (const auto& userId : refused) {
        EXPECT_THROW(gateway.GetDevicesMDM(&devices, &commands, userId, "0"), E::InvalidRequestError) << userId;
        std::vector<iBVData> packages;
        // The combined request must refuse the id as well, before it has fetched any of its three
        // parts.
        EXPECT_THROW(gateway.GetObjectsMDM(userId, &devices, &commands, &packages, "0"), E::InvalidRequestError);
    }
    EXPECT_TRUE(orvoaut::journal().empty());
    EXPECT_TRUE(devices.empty());
}

TEST_F(MdmGateway, UserObjectsAreDevicesCommandsAndPackages) {
    std::vector<iBVData> packages;
    quillon_test::TraceCapture trace;
    gateway.GetObjectsMDM(kAnna, &devices, &commands, &packages, "0");
    EXPECT_EQ(devices.size(), 2u);
    // Nine commands for 1001 and two for 1002, the same as in the listing by user.
    EXPECT_EQ(commands.size(), 11u);
    // Every package but the one without a link in state 2; the id above 2^31 stays whole.
    EXPECT_EQ(column(packages, L"TQMDM_ENR_PKG_ID"), (Strings{"501", "503", "2147483653"}));
    EXPECT_EQ(field(packages[0], L"TQMDM_ENR_PKG_PWD"), "Kd8-2mQ");  // handed to the administrator
    EXPECT_FALSE(trace.contains("Kd8-2mQ"));
    size_t lines = 0;
    // Counts the trace lines instead of testing for one. The count of 4 in the text covers the
    // package that is left out of the rows, and the line appears four times, whereas the closing
    // line reports the 3 rows returned.
    for (const auto& text : trace.texts()) lines += text.find("GetPackagesMDM nCount=4") != std::string::npos;
    EXPECT_EQ(lines, 4u);
    EXPECT_TRUE(trace.contains("...GetPackagesMDM devices=3"));
    EXPECT_TRUE(trace.contains("...GetObjectsMDM"));
}

// The type adds its own fields to the 25 search fields: 17 for "as" make 42, 6 for "tep" make 31,
// and 34 for "apple" make 58 because one name is shared. The comparison is case-sensitive, so
// "Apple" and "AS" get the 25 search fields alone, just like an unknown type.
TEST_F(MdmGateway, DetailsCarryTheFieldsOfTheType) {
    struct Case {
        const char* id;
        const char* type;
        size_t fields;
        const wchar_t* name;
        const char* value;
    } cases[] = {
        {"1001", "apple", 58, L"OwnerCertSha1Hash", "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B"},
        {"1001", "Apple", 25, L"DeviceUDID", "f3a1c2d4e5b6978812345678abcdef0123456789"},
        {"1002", "as", 42, L"AS_DeviceActiveSyncVersion", "16.1"},
        {"1002", "AS", 25, L"AS_Identity", "EAS-1002"},
        {"1003", "tep", 31, L"TEP_MayUseSmsSendings", "0"},
        {"1003", "other", 25, L"OwnerDisplayName", "Zoë Ångström"},
        {"3001", "as", 42, L"AS_Status", "2"},  // the main server sees every device
    };
    for (const auto& c : cases) {
        // The three blank rows must be gone afterwards: this call replaces the contents of the
        // list, unlike the calls that append to it.
        std::vector<iBVData> rows(3);
        orvoaut::clearJournal();
        gateway.GetDeviceAdvancedInfoMDM(&rows, c.id, c.type);
        ASSERT_EQ(rows.size(), 1u) << c.id << c.type;
        EXPECT_EQ(rows[0].fields().size(), c.fields) << c.type;
        EXPECT_EQ(field(rows[0], c.name), c.value) << c.type;
        EXPECT_EQ(calls("FindDevices").at(0).arguments, std::string("filter=(Dev_Id=") + c.id + ")");
        EXPECT_EQ(calls("FindDevices").at(0).server, "main");
    }
    std::vector<iBVData> rows(2);
    // The largest signed 32-bit number is a valid id. As no device has it, the result is an empty
    // list and not an error.
    gateway.GetDeviceAdvancedInfoMDM(&rows, "2147483647", "tep");
    EXPECT_TRUE(rows.empty());
}

TEST_F(MdmGateway, RefusedDeviceIdsReachNoServer) {
    // Only plain digits up to 2147483647 pass. A sign, a blank on either side or the next higher
    // number is refused, and so is text that would extend the filter.
    const char* refused[] = {"", "-1", "+1", " 1", "1 ", "12a", "2147483648", "99999999999", "1)(Dev_Id>0"};
    for (const char* id : refused) {
        std::vector<iBVData> rows(1);
        EXPECT_THROW(gateway.GetDeviceAdvancedInfoMDM(&rows, id, "tep"), E::InvalidRequestError) << id;
        // The list is emptied before the id is checked, so old rows do not remain after a refusal.
        EXPECT_TRUE(rows.empty()) << id;
    }
    EXPECT_TRUE(orvoaut::journal().empty());
}

TEST_F(MdmGateway, DeviceSearchReadsTheWholeResult) {
    orvoaut::replaceMainDevices(100);
    // The range passed in does not limit the result. Although 40 to 60 is asked for, all rows are
    // returned and the variables are overwritten with 0 and the total.
    int start = 40, finish = 60, count = 0;
    quillon_test::TraceCapture trace(cctrace::Level::Info);
    gateway.FindDevicesMDM(&devices, &commands, start, finish, count, "(Dev_Id>0)", "Dev_Id", false);
    // 100 devices of the main server's own, and one of each virtual server.
    EXPECT_EQ(count, 102);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(finish, 102);
    ASSERT_EQ(devices.size(), 102u);
    EXPECT_EQ(field(devices[0], L"Dev_Id"), "2001");
    // The ids are compared as numbers: 1000099 comes last, although as text it would sort before
    // 2001.
    EXPECT_EQ(field(devices[101], L"Dev_Id"), "1000099");
    EXPECT_TRUE(trace.contains("Find devices finish hosts.count=102"));
    // One deciphering call is made per device found, so the cost of a search grows with its
    // result.
    EXPECT_EQ(calls("GetDecipheredCommandList").size(), 102u);

    gateway.FindDevicesMDM(&devices, &commands, start, finish, count, "(Dev_Id>0)", "Dev_Id", true);
    EXPECT_EQ(field(devices[0], L"Dev_Id"), "1000099");  // descending: "Asc" false
    EXPECT_EQ(devices.size(), 102u);                     // cleared first; command rows only grow
}

TEST_F(MdmGateway, DeviceSearchDeciphersWholeMasks) {
    int start = 0, finish = 0, count = 0;
    gateway.FindDevicesMDM(&devices, &commands, start, finish, count, "(Dev_Id>0)", "Dev_BinId", false);
    // The order follows Dev_BinId, so 1005 comes before 1001 although its Dev_Id is higher.
    EXPECT_EQ(column(devices, L"Dev_Id"), (Strings{"1005", "1001", "1002", "1003", "1004", "2001", "3001"}));
    EXPECT_EQ(commandsOf(commands, "1001"), 9u);
    // Bits 0 and 6 and the top bit give three commands, one more than the listing without a user
    // shows for the same device.
    EXPECT_EQ(commandsOf(commands, "1004"), 3u);
    const auto fields = calls("SetAt");  // the last field asked for is the mask
    EXPECT_NE(std::find_if(fields.begin(), fields.end(),
                           [](const auto& e) { return e.arguments.find("Dev_SupportedCmds") != std::string::npos; }),
              fields.end());
    // Starts from nonzero values to show that an empty result sets all three numbers to 0 and does
    // not leave the old ones in place.
    start = finish = 9;
    gateway.FindDevicesMDM(&devices, &commands, start, finish, count, "(Dev_Id=4711)", "Dev_Id", false);
    EXPECT_EQ(count + start + finish, 0);
    EXPECT_TRUE(devices.empty());
}

TEST_F(MdmGateway, UserAndGroupSearches) {
    // Both searches read the same table of users and groups. FindUsersMDM does not restrict the
    // result to users, so the "*" filter returns groups such as "Field staff" too; the filter has
    // to ask for ul_bUser itself. The pattern "zoë*" matches without regard to case.
    struct Case {
        bool groups;
        std::string filter;
        Strings names;
    } cases[] = {
        {false,
         "(ul_wstrDisplayName = \"*\")",
         {"Anna Berg", "Branch phones", "Carl Dahl", "Dora Eck", "Emil Falk", "Field staff", "Mobile admins",
          "Zoë Ångström"}},
        {false, "(ul_wstrDisplayName = \"zoë*\")", {"Zoë Ångström"}},
        {false, "(&(ul_bUser = 1)(ul_nVServer = 0))", {"Anna Berg", "Carl Dahl", "Zoë Ångström"}},
        {true, "(ul_bUser = 0)", {"Branch phones", "Field staff", "Mobile admins"}},
        {true, "(ul_binId = 0x5A1C00000000400080000000000000F1)", {"Field staff"}},
    };
    for (const auto& c : cases) {
        // The blank row must be replaced, as must the values 5 below, or the names and the range
        // would not match.
        std::vector<iBVData> rows(1);
        int start = 5, finish = 5, count = 0;
        if (c.groups)
            gateway.FindGroupsMDM(&rows, start, finish, count, "ul_wstrDisplayName", false, c.filter);
        else
            gateway.FindUsersMDM(&rows, start, finish, count, "ul_wstrDisplayName", false, c.filter);
        EXPECT_EQ(column(rows, L"ul_wstrDisplayName"), c.names) << c.filter;
        EXPECT_EQ(count, int(c.names.size()));
        EXPECT_EQ(finish, count);
        EXPECT_EQ(start, 0);
        // Groups are returned with the 3 fields of their template and users with 29, even though
        // both come from the same kind of search.
        EXPECT_EQ(rows.at(0).fields().size(), c.groups ? 3u : 29u);
    }
    EXPECT_EQ(calls("FindUsers").back().server, "main");
}

// The filter and the sort field are judged by the server, so a bad one arrives as E_INVALIDARG and
// not as the gateway's own InvalidRequestError. Among the cases are a missing value, an unknown
// field, a binary value with an odd number of digits and a pattern used with "<".
TEST_F(MdmGateway, RefusedSearchesAreComErrors) {
    struct Case {
        const char* filter;
        const char* sortField;
    } cases[] = {
        {"(ul_bUser = )", "ul_wstrDisplayName"},
        {"(ul_nope = 1)", "ul_wstrDisplayName"},
        {"(ul_binId = 0x5A1)", "ul_wstrDisplayName"},
        {"(ul_wstrDisplayName < \"a*\")", "ul_wstrDisplayName"},
        {"(ul_bUser = 0)", "ul_nope"},
    };
    for (const auto& c : cases) {
        std::vector<iBVData> rows;
        int start = 0, finish = 0, count = 0;
        EXPECT_EQ(raised([&] { gateway.FindUsersMDM(&rows, start, finish, count, c.sortField, false, c.filter); }),
                  E_INVALIDARG)
            << c.filter;
    }
    int start = 0, finish = 0, count = 0;
    EXPECT_EQ(
        raised([&] { gateway.FindDevicesMDM(&devices, &commands, start, finish, count, "(Dev_Id>0)", "Nope", false); }),
        E_INVALIDARG);
}

TEST_F(MdmGateway, IosSectionsOfAHost) {
    const char* sections[] = {"TQIOSMDM_APP_MANAGEMENT_INFS", "TQIOSMDM_CERTIFICATES",
                              "TQIOSMDM_COMMON_SETTINGS",     "TQIOSMDM_CONF_PROFILES",
                              "TQIOSMDM_CONNECTION_SETTINGS", "TQIOSMDM_PROV_PROFILES"};
    quillon_test::TraceCapture trace;
    for (const char* section : sections) {
        std::ostringstream first, second;
        // Sections are read from the main server whatever the key says, so both streams must hold
        // the same text.
        gateway.GetIOSMDMSettingsSection(first, section, kIosHost, "2:1:1");  // a virtual key: still main
        gateway.GetIOSMDMSettingsSection(second, section, kIosHost, "0");
        EXPECT_EQ(first.str(), second.str());
        EXPECT_EQ(first.str().front(), '{') << section;
    }
    std::ostringstream empty, profiles;
    gateway.GetIOSMDMSettingsSection(empty, "TQIOSMDM_PROV_PROFILES", kIosHost, "0");
    // A section without entries is still written as an empty JSON object, so the reader gets
    // something it can parse.
    EXPECT_EQ(empty.str(), "{}");
    gateway.GetIOSMDMSettingsSection(profiles, "TQIOSMDM_CONF_PROFILES", kIosHost, "0");
    EXPECT_NE(profiles.str().find("Corvane Wi-Fi"), std::string::npos);
    // The section's contents go to the output stream only; the trace has a placeholder where they
    // would stand.
    EXPECT_FALSE(trace.contains("Corvane Wi-Fi")) << trace.joined();
    EXPECT_TRUE(trace.contains("<hidden>"));
    for (const auto& call : calls("GetHostSettings")) EXPECT_EQ(call.server, "main");

    std::ostringstream out;
    EXPECT_EQ(raised([&] { gateway.GetIOSMDMSettingsSection(out, sections[0], "no-such-host", "0"); }),
              DISP_E_BADINDEX);
    EXPECT_EQ(raised([&] { gateway.GetIOSMDMSettingsSection(out, "TQIOSMDM_NOPE", kIosHost, "0"); }),
              ORVO_E_SECTION_NOT_FOUND);
    // Both failures happen before anything is written, so the stream, shared by the two calls, is
    // still empty.
    EXPECT_EQ(out.str(), "");
}

TEST_F(MdmGateway, RecoveryCodes) {
    struct Case {
        std::string hostId;
        std::string code;
        // Tells whether a host search was sent. The id stands in quotes inside the filter, so an
        // id with a quote, backslash, line break or asterisk gets the empty code without any
        // search. An empty id is searched for but finds no code.
        bool searched;
    } cases[] = {
        {kIosHost, "493-201-883", true},
        {"1A2B0028-0028-4028-A028-000000100028", "493-201-883", true},  // ids compare without case
        {"1a2b0027-0027-4027-a027-000000100027", "734112", true},       // stored as a number
        {"1a2b0023-0023-4023-a023-000000100023", "", true},             // settings without a code
        {"1a2b0000-0000-4000-a000-000000100000", "", true},             // no settings at all
        {"shared-host", "", true},                                      // two hosts
        {"no-such-host", "", true},
        {"", "", true},
        {"a\"b", "", false},
        {"*", "", false},
        {"1a2b0028*", "", false},
        {"a\\b", "", false},
        {"a\nb", "", false},
    };
    for (const auto& c : cases) {
        orvoaut::clearJournal();
        EXPECT_EQ(gateway.GetAntiTheftRecoveryCode(c.hostId), c.code) << c.hostId;
        // Counting the searches separates an id that was refused from one that was looked up in
        // vain, since both return the empty text.
        EXPECT_EQ(calls("FindHosts").size(), c.searched ? 1u : 0u) << c.hostId;
    }
    // A failing server gives the empty code, not an error.
    orvoaut::failCall("orvoaut.OrvoHosts2", "FindHosts", 1, E_FAIL);
    // Returning normally matters to the device listing, which asks for a code per device: a fault
    // in this extra lookup gives an empty field and not a failed listing.
    EXPECT_EQ(gateway.GetAntiTheftRecoveryCode(kIosHost), "");
}

}  // namespace
