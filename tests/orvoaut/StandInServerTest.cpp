#include <algorithm>

#include "tests/support/ServerFixture.h"

namespace {

using gateway_test::kAdminPassword;

class StandInServer : public gateway_test::ServerTest {};

// A wrong password and an unknown account give the same code. The same proxy is used throughout,
// so a refused logon doesn't spoil it for a later one, and the account name matches whatever its
// case: "ADMIN" logs on as user 1.
TEST_F(StandInServer, PasswordLogonChecksTheSampleAccount) {
    IOrvoProxyPtr proxy;
    ASSERT_EQ(proxy.CreateInstance("orvoaut.OrvoProxy"), S_OK);
    EXPECT_EQ(raised([&] { proxy->Connect(connectionProps(L"srv:13000", L"admin", L"wrong")); }), E_ACCESSDENIED);
    EXPECT_EQ(raised([&] { proxy->Connect(connectionProps(L"srv:13000", L"nobody", kAdminPassword)); }),
              E_ACCESSDENIED);
    // "operator" has no password: the seed holds none and this test set none.
    EXPECT_EQ(raised([&] { proxy->Connect(connectionProps(L"srv:13000", L"operator", L"")); }), E_ACCESSDENIED);
    EXPECT_EQ(raised([&] { proxy->Connect(connectionProps(L"srv:13000", L"ADMIN", kAdminPassword)); }), S_OK);
    EXPECT_EQ(INT(_variant_t(proxy->GetProp(L"TQADMSRV_USERID"))), 1);
}

TEST_F(StandInServer, NegotiateLogonIsTheThreadsIdentity) {
    IOrvoProxyPtr proxy;
    ASSERT_EQ(proxy.CreateInstance("orvoaut.OrvoProxy"), S_OK);
    IOrvoParamsPtr props;
    ASSERT_EQ(props.CreateInstance("orvoaut.OrvoParams"), S_OK);
    // The properties hold an address but no account or password, so the logon rests on the
    // identity of the calling thread. It is refused until the thread takes on "operator", an
    // account which can't log on by password here.
    props->PutItem(L"Address", L"srv:13000");
    EXPECT_EQ(raised([&] { proxy->Connect(props); }), E_ACCESSDENIED);
    sspi::impersonateUser(L"operator");
    EXPECT_EQ(raised([&] { proxy->Connect(props); }), S_OK);
    EXPECT_EQ(INT(_variant_t(proxy->GetProp(L"TQADMSRV_USERID"))), 2);
}

// The text between the slash and the colon picks a virtual server, without regard to case; with no
// such part the main server answers, which reports the id -1. The host and the port are both
// required: "localhost", "localhost:" and ":13000" are refused, and so is 99999, which is above
// the highest port, 65535.
TEST_F(StandInServer, TheAddressSelectsTheServer) {
    struct Case {
        const wchar_t* address;
        HRESULT result;
        INT vsId;
    } cases[] = {
        {L"localhost:13000", S_OK, -1},
        {L"localhost/Branch-Office:13000", S_OK, 1},
        {L"localhost/branch-office:13000", S_OK, 1},
        {L"localhost/lab:13000", S_OK, 2},
        {L"localhost/nowhere:13000", E_INVALIDARG, 0},
        {L"localhost", E_INVALIDARG, 0},
        {L"localhost:", E_INVALIDARG, 0},
        {L"localhost:99999", E_INVALIDARG, 0},
        {L":13000", E_INVALIDARG, 0},
    };
    for (const auto& c : cases) {
        // Each address gets a new proxy, so no result depends on the connection made before it.
        IOrvoProxyPtr proxy;
        ASSERT_EQ(proxy.CreateInstance("orvoaut.OrvoProxy"), S_OK);
        EXPECT_EQ(raised([&] { proxy->Connect(connectionProps(c.address, L"admin", kAdminPassword)); }), c.result)
            << qcom::toUtf8(c.address);
        // The id can be read only after a logon; the 0 in the failing rows is not compared.
        if (c.result == S_OK) {
            EXPECT_EQ(INT(_variant_t(proxy->GetProp(L"TQADMSRV_VSID"))), c.vsId);
        }
    }
}

TEST_F(StandInServer, PropertiesVersionAndAnswering) {
    IOrvoProxyPtr proxy = connect();
    EXPECT_EQ(proxy->GetVersion(), 0xA1200);
    EXPECT_EQ(_bstr_t(proxy->GetProp(L"TQADMSRV_SERVER_HOSTNAME")).str(), "adm-main.corvane.test");
    EXPECT_TRUE(bool(_variant_t(proxy->GetProp(L"isAlive"))));
    EXPECT_EQ(raised([&] { proxy->GetProp(L"NO_SUCH_PROPERTY"); }), E_INVALIDARG);
    // The proxy connected before the change reports the new version, so the value is read at each
    // call and not kept from the logon.
    orvoaut::setServerVersion(0xA0FFF);
    EXPECT_EQ(proxy->GetVersion(), 0xA0FFF);
    // A server that doesn't answer makes even the "isAlive" query raise an error. After Disconnect
    // the same query returns false instead, while GetVersion fails. Callers have to handle both
    // forms.
    orvoaut::setServerAnswering(false);
    EXPECT_EQ(raised([&] { proxy->GetProp(L"isAlive"); }), orvoaut::ORVO_E_SERVER_UNAVAILABLE);
    orvoaut::setServerAnswering(true);
    proxy->Disconnect();
    EXPECT_FALSE(bool(_variant_t(proxy->GetProp(L"isAlive"))));
    EXPECT_NE(raised([&] { proxy->GetVersion(); }), S_OK);
}

TEST_F(StandInServer, ObjectsWorkOnlyThroughAConnectedProxy) {
    // Binding to no proxy gives an object all the same; the error comes with its first call.
    auto unbound = bound<IOrvoGroupsPtr>("orvoaut.OrvoGroups", nullptr);
    EXPECT_EQ(raised([&] { unbound->GetRootGroupId(); }), orvoaut::ORVO_E_NOT_CONNECTED);
    IOrvoProxyPtr proxy = connect();
    auto groups = bound<IOrvoGroupsPtr>("orvoaut.OrvoGroups", proxy);
    EXPECT_EQ(groups->GetRootGroupId(), 1);
    // The object was usable a moment ago and isn't rebound: it follows the present state of its
    // proxy, so disconnecting the proxy cuts it off too.
    proxy->Disconnect();
    EXPECT_EQ(raised([&] { groups->GetRootGroupId(); }), orvoaut::ORVO_E_NOT_CONNECTED);
}

// Group 1 is the root and has three direct subgroups, the first of which is group 2. Group 6 has
// none and gives an empty collection, whereas the unknown group 999 raises DISP_E_BADINDEX.
TEST_F(StandInServer, GroupTreeWithCounts) {
    IOrvoProxyPtr proxy = connect();
    auto groups = bound<IOrvoGroupsPtr>("orvoaut.OrvoGroups", proxy);
    EXPECT_EQ(groups->GetUnsortedParentId(), 0);
    IOrvoCollectionPtr subgroups = groups->GetSubgroups(1);
    ASSERT_EQ(subgroups->GetCount(), 3);
    EXPECT_EQ(LONG(_variant_t(IOrvoParamsPtr(subgroups->GetItem(0))->GetItem(L"id"))), 2);
    IOrvoParamsPtr head = groups->GetGroupInfo(2);
    EXPECT_EQ(_bstr_t(head->GetItem(L"name")).str(), "Head office");
    EXPECT_EQ(LONG(_variant_t(head->GetItem(L"childGroupsNum"))), 2);
    EXPECT_GT(LONG(_variant_t(head->GetItem(L"hostsNum"))), 0);
    EXPECT_EQ(groups->GetSubgroups(6)->GetCount(), 0);
    EXPECT_EQ(raised([&] { groups->GetGroupInfo(999); }), DISP_E_BADINDEX);
}

TEST_F(StandInServer, SampleDataCoversTheListings) {
    IOrvoProxyPtr proxy = connect();
    auto hosts = bound<IOrvoHostsPtr>("orvoaut.OrvoHosts", proxy);
    auto fields = texts({L"TQHST_WKS_HOSTNAME", L"TQHST_WKS_STATUS_ID"});
    // A null filter and an empty one both select all hosts, so the two counts below have to agree.
    EXPECT_GE(hosts->FindHosts(_bstr_t(), fields, nullptr)->GetCount(), 45);
    EXPECT_EQ(hosts->FindHosts(L"", fields, nullptr)->GetCount(),
              hosts->FindHosts(_bstr_t(), fields, nullptr)->GetCount());
    // Each filter has to find at least one host, so that a listing built on it has something to
    // show. Changes to the sample data must keep a host for each of these, and for each of the ten
    // protection states 0 to 9 below.
    for (const wchar_t* f : {L"(TQHST_WKS_STATUS_ID = 0)", L"(TQHST_WKS_STATUS_ID = 1)", L"(TQHST_WKS_STATUS_ID = 2)",
                             L"(TQHST_WKS_FROM_UNASSIGNED = 1)", L"(TQHST_WKS_VIRUS_COUNT > 0)",
                             L"(TQHST_WKS_STATUS_MASK_5 <> 0)", L"(TQHST_INACT_BASES_PRESENT = 0)"})
        EXPECT_GT(hosts->FindHosts(f, fields, nullptr)->GetCount(), 0) << qcom::toUtf8(f);
    for (int state = 0; state <= 9; ++state)
        EXPECT_GT(
            hosts->FindHosts(L"(TQHST_WKS_RTP_STATE = " + std::to_wstring(state) + L")", fields, nullptr)->GetCount(),
            0);
    auto licences = bound<IOrvoLicensePtr>("orvoaut.OrvoLicense", proxy);
    EXPECT_GE(licences->FindLicenses(texts({L"TQLIC_SERIAL"}), nullptr, nullptr)->GetCount(), 41);
}

TEST_F(StandInServer, FindHostsSortsAndReturnsTheAskedFields) {
    IOrvoProxyPtr proxy = connect();
    auto hosts = bound<IOrvoHostsPtr>("orvoaut.OrvoHosts", proxy);
    IOrvoParamsPtr sort;
    ASSERT_EQ(sort.CreateInstance("orvoaut.OrvoParams"), S_OK);
    sort->PutItem(L"Name", L"TQHST_WKS_DN");
    sort->PutItem(L"Asc", false);
    IOrvoCollectionPtr order;
    ASSERT_EQ(order.CreateInstance("orvoaut.OrvoCollection"), S_OK);
    order->SetSize(1);
    order->SetAt(0, _variant_t(sort));
    // Filters by one attribute but asks only for another. The records hold what was asked for: the
    // status used in the filter reads as VT_EMPTY.
    IOrvoResultSetPtr found = hosts->FindHosts(L"(TQHST_WKS_STATUS_ID = 1)", texts({L"TQHST_WKS_DN"}), order);
    std::vector<std::wstring> names;
    for (LONG i = 0; i < found->GetCount(); ++i) {
        IOrvoParamsPtr record(found->GetItem(i));
        names.push_back(_bstr_t(record->GetItem(L"TQHST_WKS_DN")).wstr());
        EXPECT_EQ(record->GetItem(L"TQHST_WKS_STATUS_ID").vt, VT_EMPTY);
    }
    auto folded = names;
    // The server sorts without regard to case, so the names are folded before the check; in their
    // own spelling a correct order could look wrong.
    for (auto& n : folded) std::transform(n.begin(), n.end(), n.begin(), ::towlower);
    // Descending order is checked by walking the list backwards and expecting it to ascend, which
    // allows equal neighbours.
    EXPECT_TRUE(std::is_sorted(folded.rbegin(), folded.rend()));
    // The order holds this same container, so renaming the key here changes the next search.
    // Sorting by an unknown attribute is refused, as is the filter below with its missing
    // parenthesis.
    sort->PutItem(L"Name", L"NO_SUCH_ATTRIBUTE");
    EXPECT_EQ(raised([&] { hosts->FindHosts(_bstr_t(), texts({L"TQHST_WKS_DN"}), order); }), E_INVALIDARG);
    EXPECT_EQ(raised([&] { hosts->FindHosts(L"(TQHST_WKS_STATUS_ID = 1", nullptr, nullptr); }), E_INVALIDARG);
    EXPECT_EQ(raised([&] { found->GetItem(-1); }), DISP_E_BADINDEX);
}

TEST_F(StandInServer, HostInfoDeleteAndCopiedApplicationInfo) {
    IOrvoProxyPtr proxy = connect();
    auto hosts = bound<IOrvoHostsPtr>("orvoaut.OrvoHosts", proxy);
    IOrvoResultSetPtr all = hosts->FindHosts(_bstr_t(), texts({L"TQHST_WKS_HOSTNAME"}), nullptr);
    // Takes whichever host comes first, so the test doesn't depend on a name in the sample data.
    const _bstr_t name(IOrvoParamsPtr(all->GetItem(0))->GetItem(L"TQHST_WKS_HOSTNAME"));
    IOrvoParamsPtr info = hosts->GetHostInfo(name, texts({L"TQHST_APP_INFO", L"TQHST_WKS_DN"}));
    IOrvoParamsPtr apps(info->GetItem(L"TQHST_APP_INFO"));
    ASSERT_TRUE(apps);
    // Changes the nested container that was returned and asks for the host again: the server's own
    // data must not show the new item.
    apps->PutItem(L"changed", 1);
    IOrvoParamsPtr again(hosts->GetHostInfo(name, texts({L"TQHST_APP_INFO"}))->GetItem(L"TQHST_APP_INFO"));
    EXPECT_EQ(again->GetItem(L"changed").vt, VT_EMPTY);
    hosts->DeleteHost(name);
    EXPECT_EQ(raised([&] { hosts->GetHostInfo(name, nullptr); }), DISP_E_BADINDEX);
    // Deleting a host that is already gone is an error, the same one as asking for its details.
    EXPECT_EQ(raised([&] { hosts->DeleteHost(name); }), DISP_E_BADINDEX);
}

TEST_F(StandInServer, VirtualServersAndTheJournalNameTheServer) {
    IOrvoProxyPtr main = connect();
    auto vservers = bound<IOrvoVServersPtr>("orvoaut.OrvoVServers", main);
    // On the main server -1 lists all virtual servers and an id picks one; an unknown id gives an
    // empty collection, not an error. Asked through a virtual server, -1 lists none, as the last
    // check shows.
    IOrvoCollectionPtr all = vservers->GetVServers(-1);
    ASSERT_EQ(all->GetCount(), 2);
    EXPECT_EQ(_bstr_t(IOrvoParamsPtr(all->GetItem(0))->GetItem(L"TQVSRV_DN")).str(), "Branch-Office");
    EXPECT_EQ(vservers->GetVServers(2)->GetCount(), 1);
    EXPECT_EQ(vservers->GetVServers(42)->GetCount(), 0);

    IOrvoProxyPtr branch = connect(L"localhost/branch-office:13000");
    // Switched on after both logons. The branch is searched first and the main server second, and
    // the journal has to name them in that order.
    orvoaut::enableJournal(true);
    auto branchHosts = bound<IOrvoHostsPtr>("orvoaut.OrvoHosts", branch);
    const LONG branchCount = branchHosts->FindHosts(_bstr_t(), nullptr, nullptr)->GetCount();
    auto mainHosts = bound<IOrvoHostsPtr>("orvoaut.OrvoHosts", main);
    const LONG mainCount = mainHosts->FindHosts(_bstr_t(), nullptr, nullptr)->GetCount();
    // The branch has its own six hosts, so a search there doesn't reach those of the main server.
    EXPECT_EQ(branchCount, 6);
    EXPECT_GE(mainCount, 45);
    std::vector<std::string> servers;
    for (const auto& e : orvoaut::journal())
        if (e.method == "FindHosts") servers.push_back(e.server);
    EXPECT_EQ(servers, (std::vector<std::string>{"vserver:1", "main"}));
    EXPECT_EQ(bound<IOrvoVServersPtr>("orvoaut.OrvoVServers", branch)->GetVServers(-1)->GetCount(), 0);
}

TEST_F(StandInServer, PasswordChangeNeedsTheOldPasswordAndNeverJournalsIt) {
    IOrvoProxyPtr proxy = connect();
    auto users = bound<IOrvoUsersPtr>("orvoaut.OrvoUsers", proxy);
    orvoaut::enableJournal(true);
    // Neither a wrong old password nor an empty new one changes anything; the third call, with the
    // same old password as the second, succeeds.
    EXPECT_EQ(raised([&] { users->ChangeUserPassword(1, L"not-it", L"next-Secret-2"); }), E_ACCESSDENIED);
    EXPECT_EQ(raised([&] { users->ChangeUserPassword(1, kAdminPassword.c_str(), L""); }), E_INVALIDARG);
    users->ChangeUserPassword(1, kAdminPassword.c_str(), L"next-Secret-2");
    // The new password contains "Secret", so finding that text in an entry would mean that the
    // journal had written the password down.
    for (const auto& e : orvoaut::journal()) {
        EXPECT_EQ(e.arguments.find("Secret"), std::string::npos) << e.method << " " << e.arguments;
    }
    // A new proxy has to log on afresh, which shows that the old password no longer works and the
    // new one does.
    IOrvoProxyPtr again;
    ASSERT_EQ(again.CreateInstance("orvoaut.OrvoProxy"), S_OK);
    EXPECT_EQ(raised([&] { again->Connect(connectionProps(L"srv:1", L"admin", kAdminPassword)); }), E_ACCESSDENIED);
    EXPECT_EQ(raised([&] { again->Connect(connectionProps(L"srv:1", L"admin", L"next-Secret-2")); }), S_OK);
}

TEST_F(StandInServer, SamplePasswordComesFromTheEnvironment) {
    // The variable has to be set before the reload, which reads it while building the data again.
    // It gives "operator" a password, which that account otherwise lacks.
    setenv("ORVOAUT_SAMPLE_PASSWORD", "from-env-Secret-3", 1);
    orvoaut::reloadServerData();
    IOrvoProxyPtr proxy;
    ASSERT_EQ(proxy.CreateInstance("orvoaut.OrvoProxy"), S_OK);
    EXPECT_EQ(raised([&] { proxy->Connect(connectionProps(L"srv:1", L"operator", L"from-env-Secret-3")); }), S_OK);
    // The environment belongs to the whole process, so a variable left set would reach later tests
    // that load the data.
    unsetenv("ORVOAUT_SAMPLE_PASSWORD");
}

}  // namespace
