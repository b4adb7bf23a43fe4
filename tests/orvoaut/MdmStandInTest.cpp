// The stand-in's mobile-device objects, seen directly through their interfaces.
#include "platform/com/ByteArray.h"
#include "tests/support/ServerFixture.h"

namespace {

// Holds two sessions for every test, one to the main server and one to a virtual server, so the
// same call can be made on both and the views compared. The helpers reduce a result to a list of
// texts or a count.
class MdmStandIn : public gateway_test::ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        main = connect();
        branch = connect(L"localhost/Branch-Office:13000");
    }

    IOrvoProxyPtr main, branch;

    // Turns each record's value into text, so numeric columns can be compared as strings too; the
    // order is that of the result set.
    static std::vector<std::wstring> column(IOrvoResultSetPtr found, const wchar_t* name) {
        std::vector<std::wstring> out;
        for (LONG i = 0; i < found->GetCount(); ++i)
            out.push_back(_bstr_t(IOrvoParamsPtr(found->GetItem(i))->GetItem(name)).wstr());
        return out;
    }
    // The user is passed on as a variant pointer: VT_NULL selects no particular owner, a byte
    // array one owner.
    static LONG deviceCount(IOrvoUserDevicesPtr devices, VARIANT* user) {
        return devices->GetDevices(user)->GetCount();
    }
};

// The main server lists the devices of all servers, the virtual one only its own. An owner whose
// devices belong elsewhere gives an empty result there, not an error.
TEST_F(MdmStandIn, EachServerSeesItsOwnAndTheMainServerEveryDevice) {
    auto onMain = bound<IOrvoUserDevicesPtr>("orvoaut.OrvoUserDevices", main);
    auto onBranch = bound<IOrvoUserDevicesPtr>("orvoaut.OrvoUserDevices", branch);
    _variant_t noUser;
    noUser.vt = VT_NULL;
    EXPECT_EQ(deviceCount(onMain, &noUser), 7);
    EXPECT_EQ(deviceCount(onBranch, &noUser), 1);
    const uint8_t anna[] = {0x5a, 0x1c, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};
    _variant_t owner = qcom::makeByteArray(anna, sizeof anna);
    EXPECT_EQ(deviceCount(onMain, &owner), 2);
    EXPECT_EQ(deviceCount(onBranch, &owner), 0);
    // An owner must come as bytes; the same id written as text is refused.
    _variant_t text(L"5a1c");
    EXPECT_EQ(raised([&] { onMain->GetDevices(&text); }), E_INVALIDARG);

    EXPECT_EQ(onMain->GetDeviceLatest(2001), 1765400500);
    EXPECT_EQ(raised([&] { onBranch->GetDeviceLatest(1001); }), DISP_E_BADINDEX);  // not its device
    // The filter accepts every positive id, so the single model that comes back shows the limit
    // set by the server, not by the filter.
    EXPECT_EQ(column(onBranch->FindDevices(L"(Dev_Id>0)", texts({L"Dev_Model"}), nullptr), L"Dev_Model"),
              std::vector<std::wstring>{L"Moto G"});
    // An unknown attribute in the filter reaches the caller as an invalid argument.
    EXPECT_EQ(raised([&] { onMain->FindDevices(L"(Nope = 1)", nullptr, nullptr); }), E_INVALIDARG);
}

// Each set bit of the mask picks one library item: 0x7F has seven bits and gives seven items,
// 0x180 has two. Bit 63 counts as well, so the mask with the highest and lowest bits gives two.
// With -1 all 64 bits are set, but the library has only 11 items to give.
TEST_F(MdmStandIn, DecipheringPicksTheLibraryItemsOfTheMask) {
    auto devices = bound<IOrvoUserDevicesPtr>("orvoaut.OrvoUserDevices", main);
    IOrvoCollectionPtr library = devices->GetCommandsLibrary();
    ASSERT_EQ(library->GetCount(), 11);
    struct Case {
        LONGLONG mask;
        LONG commands;
    } cases[] = {{0, 0}, {0x7F, 7}, {0x180, 2}, {0x1FF, 9}, {LONGLONG(0x8000000000000001ull), 2}, {-1, 11}};
    for (const auto& c : cases) EXPECT_EQ(devices->GetDecipheredCommandList(c.mask, library)->GetCount(), c.commands);
    EXPECT_EQ(raised([&] { devices->GetDecipheredCommandList(1, nullptr); }), E_POINTER);
    // The caller passes the library in, so its items are checked too: a text in place of a
    // container is an invalid argument, a null library a null pointer error.
    library->SetAt(0, _variant_t(L"no container"));
    EXPECT_EQ(raised([&] { devices->GetDecipheredCommandList(1, library); }), E_INVALIDARG);
}

TEST_F(MdmStandIn, UsersUserListAndPackages) {
    EXPECT_EQ(bound<IOrvoUsersPtr>("orvoaut.OrvoUsers", main)->GetUsers()->GetCount(), 3);
    EXPECT_EQ(bound<IOrvoUsersPtr>("orvoaut.OrvoUsers", branch)->GetUsers()->GetCount(), 1);
    auto mainList = bound<IOrvoUserListPtr>("orvoaut.OrvoUserList", main);
    auto branchList = bound<IOrvoUserListPtr>("orvoaut.OrvoUserList", branch);
    // An empty filter selects everyone, and the main server's count again covers the other
    // servers' users.
    EXPECT_EQ(mainList->FindUsers(L"", nullptr, nullptr)->GetCount(), 8);
    EXPECT_EQ(column(branchList->FindUsers(L"(ul_bUser = 1)", texts({L"ul_wstrDisplayName"}), nullptr),
                     L"ul_wstrDisplayName"),
              std::vector<std::wstring>{L"Dora Eck"});

    auto devices = bound<IOrvoUserDevicesPtr>("orvoaut.OrvoUserDevices", main);
    _variant_t noOwner;
    noOwner.vt = VT_NULL;
    IOrvoCollectionPtr packages = devices->GetEnrollmentPackages(&noOwner);
    EXPECT_EQ(packages->GetCount(), 4);
    // Copies: a change does not reach the server.
    IOrvoParamsPtr(packages->GetItem(0))->PutItem(L"TQMDM_ENR_PKG_PWD", L"changed");
    // Fetches the packages a second time; the value must be the original one, as the change went
    // into the first call's copy.
    EXPECT_EQ(
        _bstr_t(IOrvoParamsPtr(devices->GetEnrollmentPackages(&noOwner)->GetItem(0))->GetItem(L"TQMDM_ENR_PKG_PWD")),
        _bstr_t(L"Kd8-2mQ"));
    // As with devices, a text is not accepted as an owner.
    _variant_t owner(L"x");
    EXPECT_EQ(raised([&] { devices->GetEnrollmentPackages(&owner); }), E_INVALIDARG);
}

// Host ids need not be unique, names are. The test deletes one of two hosts with the same id and
// checks that the search by id and the settings both follow.
TEST_F(MdmStandIn, HostIdsSettingsAndTheIdIndexFollowChanges) {
    auto hosts = bound<IOrvoHosts2Ptr>("orvoaut.OrvoHosts2", main);
    const auto ids = texts({L"TQHST_WKS_ID"});
    // A host's id is its name unless the seed gives one; two hosts share "shared-host".
    EXPECT_EQ(column(hosts->FindHosts(L"(TQHST_WKS_HOSTNAME = \"1a2b0000-0000-4000-a000-000000100000\")", ids, nullptr),
                     L"TQHST_WKS_ID"),
              std::vector<std::wstring>{L"1a2b0000-0000-4000-a000-000000100000"});
    EXPECT_EQ(hosts->FindHosts(L"(TQHST_WKS_ID = \"shared-host\")", ids, nullptr)->GetCount(), 2);

    // One of the two hosts that share the id; settings are looked up by this name, not by the id.
    const wchar_t* name = L"1a2b0024-0024-4024-a024-000000100024";
    IOrvoSettingsStoragePtr settings = hosts->GetHostSettings(name, L"SS_SETTINGS");
    EXPECT_EQ(_bstr_t(settings->Read(L"TQMOBILE", L"9.1.0.0", L".MainSection")->GetItem(L"AntiTheftRecoveryCode")),
              _bstr_t(L"111-111"));
    EXPECT_EQ(hosts->GetHostSettings(name, L"SS_SETTINGS"), settings);  // one storage per host
    EXPECT_EQ(raised([&] { hosts->GetHostSettings(name, L"SS_OTHER"); }), E_INVALIDARG);
    // An unknown host and an unknown section give different errors, so a caller can tell them
    // apart.
    EXPECT_EQ(raised([&] { hosts->GetHostSettings(L"nowhere", L"SS_SETTINGS"); }), DISP_E_BADINDEX);

    hosts->DeleteHost(name);
    // The shared id now finds only the other host, so the deletion removed one entry and not the
    // whole id.
    EXPECT_EQ(hosts->FindHosts(L"(TQHST_WKS_ID = \"shared-host\")", ids, nullptr)->GetCount(), 1);
    EXPECT_EQ(raised([&] { hosts->GetHostSettings(name, L"SS_SETTINGS"); }), DISP_E_BADINDEX);
}

// Follows the chain a client would take: from the device to its host id, from there to the host's
// name, and by the name to the code in its settings.
TEST_F(MdmStandIn, ReplacedDevicesEachHaveAHostWithACode) {
    // The session was opened before this call, and it must see the new devices nevertheless.
    orvoaut::replaceMainDevices(30);
    auto devices = bound<IOrvoUserDevicesPtr>("orvoaut.OrvoUserDevices", main);
    auto hosts = bound<IOrvoHosts2Ptr>("orvoaut.OrvoHosts2", main);
    IOrvoResultSetPtr found = devices->FindDevices(L"(Dev_Id >= 1000000)", texts({L"Dev_Id", L"HostId"}), nullptr);
    ASSERT_EQ(found->GetCount(), 30);
    // The last of the 30 devices, counted from 0, which is why its code ends in 29.
    const std::wstring hostId = column(found, L"HostId").at(29);
    IOrvoResultSetPtr host =
        hosts->FindHosts(L"(TQHST_WKS_ID = \"" + hostId + L"\")", texts({L"TQHST_WKS_HOSTNAME"}), nullptr);
    ASSERT_EQ(host->GetCount(), 1);
    const _bstr_t name(IOrvoParamsPtr(host->GetItem(0))->GetItem(L"TQHST_WKS_HOSTNAME"));
    EXPECT_EQ(_bstr_t(hosts->GetHostSettings(name, L"SS_SETTINGS")
                          ->Read(L"TQMOBILE", L"9.1.0.0", L".MainSection")
                          ->GetItem(L"AntiTheftRecoveryCode")),
              _bstr_t(L"code-29"));
    _variant_t noUser;
    noUser.vt = VT_NULL;
    EXPECT_EQ(deviceCount(devices, &noUser), 32);  // and the virtual servers' two
}

TEST_F(MdmStandIn, EnrollmentFilesTakeOnlyDecimalPackageIds) {
    auto devices = bound<IOrvoUserDevicesPtr>("orvoaut.OrvoUserDevices", main);
    // No digits, trailing letters, blanks on either side, both signs and a number beyond 64 bits:
    // inputs that a lenient conversion would partly accept or wrap.
    for (const wchar_t* id : {L"", L"12abc", L" 501", L"-501", L"+501", L"501 ", L"99999999999999999999"}) {
        EXPECT_EQ(raised([&] { devices->GetEnrollmentPackageFileInfo(id, L"iPhone", L""); }), E_INVALIDARG);
        EXPECT_EQ(raised([&] { devices->GetEnrollmentPackageFileData(id, L"ios", 0, 10); }), E_INVALIDARG);
    }
    const auto status = [&](const wchar_t* id) {
        return LONG(devices->GetEnrollmentPackageFileInfo(id, L"iPhone", L"")->GetItem(L"TQMDM_ENR_PKG_FILE_STATUS"));
    };
    // A leading zero is still decimal, so "0501" finds package 501. The largest 64-bit number is
    // well formed but gives status 0.
    EXPECT_EQ(status(L"0501"), 3);
    EXPECT_EQ(status(L"9223372036854775807"), 0);
    EXPECT_EQ(raised([&] { devices->GetEnrollmentPackageFileData(L"501", L"ios", -1, 10); }), E_INVALIDARG);
    EXPECT_EQ(raised([&] { devices->GetEnrollmentPackageFileData(L"501", L"ios", 0, -1); }), E_INVALIDARG);
    // From offset 5990 only 10 of the 100 requested bytes are left, so the file ends at 6000. The
    // platform's name is accepted in capitals as well.
    EXPECT_EQ(qcom::readByteArray(devices->GetEnrollmentPackageFileData(L"501", L"IOS", 5990, 100)).size(), 10u);
}

}  // namespace
