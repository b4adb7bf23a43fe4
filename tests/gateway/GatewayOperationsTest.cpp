/*
 * Checks the gateway's server, group, host, licence and password operations against the embedded
 * test server. Each test gets its own gateway, already connected to the main server. Expected host
 * lists and counts come from a direct, unfiltered search over that same connection, whose rows are
 * then sifted by predicates written in C++, so the filters the gateway builds are compared with an
 * independent reading of the data. Where rows alone cannot show which connection served a request,
 * the call journal does; a test that reads its first entry switches it on after its own
 * preparations. Clock changes come before the data reload, because the sample dates are made from
 * the clock.
 */
#include <ctime>
#include <functional>
#include <set>

#include "GatewayFixture.h"
#include "gateway/AvBasesState.h"
#include "gateway/OsNames.h"
#include "tests/support/TraceCapture.h"

namespace {

using gateway_test::Gateway;
namespace E = cgictl::Error;

// The main server's hosts as the test reads them itself, attribute by attribute.
struct Host {
    // Rows are matched by name, the TQHST_WKS_HOSTNAME value; dn is a separate attribute and is
    // not used as the key.
    std::string name, dn;
    long group = 0, status = 0, mask5 = 0, status2 = 0, rtp = 0, viruses = 0, inactive = 0;
    // Unsigned, so bit 31 is an ordinary bit: mask >> 31 is 1 when it is set and 0 when it is not.
    uint32_t mask = 0;
    bool unassigned = false;
    // An automation date, counted in days; it needs VariantTimeToSystemTime before it can be
    // compared with a time_t.
    double basesDate = 0;
};

// The connection made in SetUp is what lets mainHosts use the kept gAdmServer proxy straight away.
// Virtual servers are not connected here: a test that needs one calls ConnectServer or GetVServers
// itself.
class GatewayOperations : public gateway_test::GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        connectMain(gateway);
    }

    // Asks the hosts object for all hosts by passing an empty filter, bypassing GetHosts_ and its
    // filter building. Hosts from the unassigned group are included, so a caller that wants only
    // managed ones must test the flag. Every call is a new search and adds a FindHosts entry to
    // the journal when that is on.
    std::vector<Host> mainHosts() {
        auto hosts = bound<IOrvoHostsPtr>("orvoaut.OrvoHosts", gateway.kept().gAdmServer);
        IOrvoResultSetPtr all = hosts->FindHosts(
            _bstr_t(),
            texts({L"TQHST_WKS_HOSTNAME", L"TQHST_WKS_DN", L"TQHST_WKS_GROUPID", L"TQHST_WKS_STATUS_ID",
                   L"TQHST_WKS_STATUS_MASK", L"TQHST_WKS_STATUS_MASK_5", L"TQHST_WKS_STATUS", L"TQHST_WKS_RTP_STATE",
                   L"TQHST_WKS_VIRUS_COUNT", L"TQHST_INACT_BASES_PRESENT", L"TQHST_WKS_FROM_UNASSIGNED",
                   L"TQHST_WKS_AV_BASES_DATE"}),
            nullptr);
        std::vector<Host> out;
        for (LONG i = 0; i < all->GetCount(); ++i) {
            IOrvoParamsPtr r(all->GetItem(i));
            Host h;
            h.name = _bstr_t(r->GetItem(L"TQHST_WKS_HOSTNAME")).str();
            h.dn = _bstr_t(r->GetItem(L"TQHST_WKS_DN")).str();
            h.group = int32_t(r->GetItem(L"TQHST_WKS_GROUPID"));
            h.status = int32_t(r->GetItem(L"TQHST_WKS_STATUS_ID"));
            // Read as unsigned to keep all 32 status bits; the neighbouring values are signed
            // 32-bit numbers widened to long.
            h.mask = uint32_t(r->GetItem(L"TQHST_WKS_STATUS_MASK"));
            h.mask5 = int32_t(r->GetItem(L"TQHST_WKS_STATUS_MASK_5"));
            h.status2 = int32_t(r->GetItem(L"TQHST_WKS_STATUS"));
            h.rtp = int32_t(r->GetItem(L"TQHST_WKS_RTP_STATE"));
            h.viruses = int32_t(r->GetItem(L"TQHST_WKS_VIRUS_COUNT"));
            h.inactive = int32_t(r->GetItem(L"TQHST_INACT_BASES_PRESENT"));
            h.unassigned = bool(r->GetItem(L"TQHST_WKS_FROM_UNASSIGNED"));
            h.basesDate = double(r->GetItem(L"TQHST_WKS_AV_BASES_DATE"));
            out.push_back(h);
        }
        return out;
    }

    // The names GetHosts_ returns, as a set.
    std::set<std::string> listed(int kind, const std::string& group, const std::string& filter,
                                 const std::string& critical = "") {
        // Asks for the first page of 20 under key "0", the main server. Group "-2" is paged, so
        // its hosts must number 20 at most here: with 21, count would be 21 but only 20 rows would
        // come back, and the size check below would fail.
        std::vector<iBVData> rows;
        int page = 1, count = 0, start = 0, finish = 0;
        gateway.GetHosts_(&rows, page, 20, count, start, finish, group, "0", filter, critical, "TQHST_WKS_DN", false,
                          kind);
        // Compared before the names go into a set, because the set would hide a host listed twice.
        EXPECT_EQ(int(rows.size()), count);
        std::set<std::string> names;
        for (auto& r : rows) names.insert(field(r, L"TQHST_WKS_HOSTNAME"));
        return names;
    }

    // Applies the predicate to freshly read hosts, so the result follows any reload or deletion
    // made earlier in the test. Being a set, it says nothing about order; sorting has its own
    // test.
    std::set<std::string> expected(const std::function<bool(const Host&)>& keep) {
        std::set<std::string> names;
        for (const Host& h : mainHosts())
            if (keep(h)) names.insert(h.name);
        return names;
    }

    Gateway gateway;
};

TEST_F(GatewayOperations, ServerPropertiesOnTheMainConnection) {
    EXPECT_TRUE(gateway.isAlive());
    EXPECT_EQ(gateway.GetVServerId(), -1);
    EXPECT_EQ(gateway.GetServerHostName().str(), "adm-main.corvane.test");
    // The name passed in has no influence: the id belongs to the user of the connection.
    EXPECT_EQ(gateway.GetUserId("ignored"), 1);
    EXPECT_EQ(gateway.GetServerVersion(), 0xA1200);
    EXPECT_EQ(gateway.GetRootGroupId(), 1);
    // With the server silent, isAlive raises the server's error instead of returning false, so
    // callers must be ready for an exception.
    orvoaut::setServerAnswering(false);
    EXPECT_EQ(raised([&] { gateway.isAlive(); }), orvoaut::ORVO_E_SERVER_UNAVAILABLE);
    // Restored before the next step, so that the E_FAIL expected there can come only from the
    // injected GetProp failure.
    orvoaut::setServerAnswering(true);
    orvoaut::failCall("orvoaut.OrvoProxy", "GetProp", 1, E_FAIL);
    EXPECT_EQ(raised([&] { gateway.GetUserId(""); }), E_FAIL);
}

// Listing virtual servers has a side effect: each listed server is connected and its proxy is kept
// under the group key without its last part, so row "2:1:1" goes with proxy "2:1". The second
// argument picks one server by id, or all of them when it is -1.
TEST_F(GatewayOperations, VirtualServerRowsConnectEachServer) {
    std::vector<iBVData> rows(1);
    gateway.GetVServers(&rows, -1);
    ASSERT_EQ(rows.size(), 3u);  // appended after the row already there
    EXPECT_EQ(field(rows[1], L"TBV_QLW_GROUP_ID"), "2:1:1");
    EXPECT_EQ(field(rows[1], L"type"), "2");
    EXPECT_EQ(field(rows[1], L"TQVSRV_DN"), "Branch-Office");
    EXPECT_EQ(field(rows[2], L"TBV_QLW_GROUP_ID"), "2:2:1");
    ASSERT_EQ(gateway.kept().gServerProxies.size(), 2u);
    IOrvoProxyPtr first = gateway.kept().gServerProxies.at("2:1");
    EXPECT_EQ(int32_t(first->GetProp(L"TQADMSRV_VSID")), 1);
    rows.clear();
    gateway.GetVServers(&rows, 2);
    EXPECT_EQ(rows.size(), 1u);
    gateway.GetVServers(&rows, -1);
    // The variable first still holds a reference to the old proxy, so that object is alive and a
    // new one cannot turn up at the same address. Different pointers therefore do prove a new
    // connection.
    EXPECT_NE(gateway.kept().gServerProxies.at("2:1"), first);  // listed again: connected again
}

// The fault hits the second Connect after it is armed, which is the one for "2:2". The exception
// leaves the rows and proxies gathered so far in place, so a caller that catches it sees a partial
// list and not an empty one.
TEST_F(GatewayOperations, ARefusingVirtualServerKeepsWhatCameBefore) {
    orvoaut::failCall("orvoaut.OrvoProxy", "Connect", 2, E_ACCESSDENIED, L"refused");
    std::vector<iBVData> rows;
    EXPECT_THROW(gateway.GetVServers(&rows, -1), E::AuthenticationError);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(field(rows[0], L"TBV_QLW_GROUP_ID"), "2:1:1");
    EXPECT_EQ(gateway.kept().gServerProxies.count("2:1"), 1u);
    EXPECT_EQ(gateway.kept().gServerProxies.count("2:2"), 0u);
}

// Makes one object creation fail at a time and checks that the error carries the source text of
// the failing expression. That text includes the local variable's name, spelling and all, so
// renaming such a variable in the gateway means changing the matching case here. It also tells
// apart two places that create the same class, such as oGroupsServer and oGroups.
TEST_F(GatewayOperations, FailedCreationsNameTheirExpression) {
    std::vector<iBVData> rows;
    int page = 1, count = 0, start = 0, finish = 0;
    // The lambdas capture the locals above by reference and run within this test, so rows and the
    // page counters are shared from one case to the next; only the error matters.
    struct Case {
        const wchar_t* progId;
        const char* expression;
        std::function<void()> run;
    } cases[] = {
        {L"orvoaut.OrvoHosts", "oHosts.CreateInstance(\"orvoaut.OrvoHosts\")",
         [&] { gateway.GetHosts_(&rows, page, 20, count, start, finish, "-1", "0", "-1", "", "", false, 0); }},
        {L"orvoaut.OrvoLicense", "oLicenses.CreateInstance(\"orvoaut.OrvoLicense\")",
         [&] { gateway.GetLicenses(&rows, page, 20, count, start, finish); }},
        {L"orvoaut.OrvoVServers", "oVServers.CreateInstance(\"orvoaut.OrvoVServers\")",
         [&] { gateway.GetVServers(&rows, -1); }},
        {L"orvoaut.OrvoUsers", "oUsers.CreateInstance(\"orvoaut.OrvoUsers\")",
         [&] { gateway.ChangeUserPassword("", "a", "b"); }},
        {L"orvoaut.OrvoGroups", "oGroupsServer.CreateInstance(\"orvoaut.OrvoGroups\")",
         [&] { gateway.GetGroups(&rows, 1, "0"); }},
        {L"orvoaut.OrvoGroups", "oGroups.CreateInstance(\"orvoaut.OrvoGroups\")",
         [&] { gateway.getOrvoGroupsPtr("0:3"); }},
        {L"orvoaut.OrvoCollection", "oFileds2Return.CreateInstance(\"orvoaut.OrvoCollection\")",
         [&] { gateway.GetCountHosts("-1", "-1"); }},
        {L"orvoaut.OrvoCollection", "oFileds2Return.CreateInstance(\"orvoaut.OrvoCollection\")",
         [&] { gateway.GetHostInfo(&rows, "x", "0"); }},
    };
    for (const auto& c : cases) {
        // Fails by class name, so everything the operation creates before this class must still
        // succeed for the expected expression to be reached.
        orvoaut::failCreation(c.progId, E_OUTOFMEMORY);
        try {
            c.run();
            ADD_FAILURE() << c.expression << " did not fail";
        } catch (const E::InternalServerError& e) {
            // Only InternalServerError is caught; another exception type leaves the loop and fails
            // the test.
            EXPECT_EQ(attribute<E::errinfo_ComExpression>(e), c.expression);
        }
        // Cleared after each case, or an earlier class would go on failing and be reported in
        // place of the next one.
        orvoaut::clearFaults();
    }
}

// The id "2" is passed, yet it is the password of admin, the connected user, that changes. The old
// password then no longer opens a connection and the new one does, while the gateway connected
// before the change can still make calls: its last one is refused for the wrong old password, not
// for a lost session.
TEST_F(GatewayOperations, PasswordChangeUsesTheConnectionsUser) {
    gateway.ChangeUserPassword("2", gateway_test::kAdminPasswordUtf8, "changed-Pass-4");
    Gateway again;
    EXPECT_THROW(connectMain(again), E::AuthenticationError);
    EXPECT_EQ(again.Connect("localhost", "1", "admin", "changed-Pass-4", "", "false", false), 1);
    EXPECT_EQ(raised([&] { gateway.ChangeUserPassword("", "wrong", "x"); }), E_ACCESSDENIED);
}

// GetGroups replaces the contents of rows, unlike GetVServers, which appends: the two blank rows
// given here are gone afterwards. Parent -1 asks for the top level, which is the root group and
// the -2 entry.
TEST_F(GatewayOperations, GroupRowsAndKeys) {
    std::vector<iBVData> rows(2);
    gateway.GetGroups(&rows, -1, "2:1:1");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(field(rows[0], L"id"), "1");
    EXPECT_EQ(field(rows[0], L"name"), "Managed computers");
    EXPECT_EQ(field(rows[0], L"type"), "0");
    // Top-level rows carry no group key, so code that reads rows must not count on that field
    // being there.
    EXPECT_EQ(rows[0].fields().count(L"TBV_QLW_GROUP_ID"), 0u);
    EXPECT_EQ(field(rows[1], L"id"), "-2");
    EXPECT_EQ(field(rows[1], L"parentId"), "0");
    EXPECT_EQ(field(rows[1], L"hostsNum"), "0");
    // The -2 entry is no ordinary group: it has no type at all, where the root has "0".
    EXPECT_EQ(rows[1].fields().count(L"type"), 0u);

    gateway.GetGroups(&rows, 1, "0");
    ASSERT_EQ(rows.size(), 3u);
    // A child's key is the parent's key with the group id put in: under "0" group 2 becomes "0:2".
    EXPECT_EQ(field(rows[0], L"TBV_QLW_GROUP_ID"), "0:2");
    EXPECT_EQ(field(rows[0], L"childGroupsNum"), "2");
    gateway.GetGroups(&rows, 2, "0:2");
    // Under "0:2" the last part is replaced, not extended, so group 5 is "0:5" and not "0:2:5".
    EXPECT_EQ(field(rows[1], L"TBV_QLW_GROUP_ID"), "0:5");
    gateway.GetGroups(&rows, 6, "0:6");
    // A group without subgroups empties the three rows left from before.
    EXPECT_TRUE(rows.empty());

    // A virtual server's subgroups come from its own connection; the details from the main server's.
    gateway.ConnectServer("2:1", "branch-office");
    // Switched on after connecting, so the first journal entries belong to the GetGroups call that
    // follows.
    orvoaut::enableJournal(true);
    gateway.GetGroups(&rows, 1, "2:1:1");
    ASSERT_EQ(rows.size(), 1u);
    // The server part "2:1" stays and only the group id changes, from 1 to 2.
    EXPECT_EQ(field(rows[0], L"TBV_QLW_GROUP_ID"), "2:1:2");
    EXPECT_EQ(calls("GetSubgroups").at(0).server, "vserver:1");
    EXPECT_EQ(calls("GetGroupInfo").at(0).server, "main");
}

// Compares the counts with the test's own tally. A host with a non-zero mask5 that is not
// unassigned counts under both "-1" and "-2", so the two numbers need not add up to the number of
// hosts.
TEST_F(GatewayOperations, PanelCountsMatchTheData) {
    const auto hosts = mainHosts();
    auto count = [&](const std::function<bool(const Host&)>& keep) {
        return int(std::count_if(hosts.begin(), hosts.end(), keep));
    };
    EXPECT_EQ(gateway.GetCountHosts("-1", "-1"), count([](const Host& h) { return !h.unassigned; }));
    EXPECT_EQ(gateway.GetCountHosts("-2", "-1"), count([](const Host& h) { return h.unassigned || h.mask5 != 0; }));
    // For "-2" the status argument makes no difference.
    EXPECT_EQ(gateway.GetCountHosts("-2", "0"), gateway.GetCountHosts("-2", "-1"));
    for (long status : {0, 1, 2}) {
        const int n = gateway.GetCountHosts("-1", std::to_string(status));
        EXPECT_EQ(n, count([&](const Host& h) { return !h.unassigned && h.status == status; }));
        // Keeps the comparison from passing as 0 equal to 0, should the sample data lose a status.
        EXPECT_GT(n, 0);
    }
    // Enabled only now, since mainHosts above also calls FindHosts and would otherwise supply the
    // first entry.
    orvoaut::enableJournal(true);
    gateway.GetCountHosts("-1", "-1");
    EXPECT_EQ(calls("FindHosts").at(0).server, "main");
}

TEST_F(GatewayOperations, EveryBuiltFilterSelectsWhatItSays) {
    // Some sample hosts sit exactly on a bucket's edge: one clock for the server and the expectations.
    const time_t now = std::time(nullptr);
    // Must come before the reload, which makes the sample dates from this clock. The value has
    // whole seconds, as has the age computed below, so hosts on a bucket's edge stay on the side
    // the predicates expect.
    orvoaut::setNow(std::chrono::system_clock::from_time_t(now));
    orvoaut::reloadServerData();
    orvoaut::setUserPassword(L"admin", gateway_test::kAdminPassword);
    // Age of a host's bases in seconds. The date is taken apart into calendar fields and put
    // together again by mktime, which reads them as local time.
    auto age = [&](const Host& h) {
        struct tm t {};
        SYSTEMTIME st;
        VariantTimeToSystemTime(h.basesDate, &st);
        // tm counts years from 1900 and months from 0, SYSTEMTIME from year 0 and month 1: March
        // 2024 becomes 124 and 2.
        t.tm_year = st.wYear - 1900, t.tm_mon = st.wMonth - 1, t.tm_mday = st.wDay;
        // With -1 mktime works out itself whether daylight saving applied on that date; a fixed 0
        // would put summer dates an hour off in zones that have it.
        t.tm_hour = st.wHour, t.tm_min = st.wMinute, t.tm_sec = st.wSecond, t.tm_isdst = -1;
        return int64_t(now) - int64_t(mktime(&t));
    };
    auto managed = [](const Host& h) { return !h.unassigned; };
    // The kind decides how the filter is read: 0 as status ids, 1 as names of age buckets, 2 as
    // protection states. Kind 3 keeps managed hosts with viruses and kind 9 keeps every host, and
    // both ignore the group, filter and critical list given with them.
    struct Case {
        int kind;
        const char* group;
        const char* filter;
        const char* critical;
        // The critical list holds bit numbers, joined by "or": "3,5" is 8 + 32 = 40. It narrows
        // status 1 only, so with filter "0,1" hosts of status 0 stay whatever their mask. For kind
        // 2, state 4 stands for the range 4 to 8, while 0 and 2 match just themselves.
        std::function<bool(const Host&)> keep;
    } cases[] = {
        {0, "-1", "-1", "", managed},
        {0, "2", "-1", "", [](const Host& h) { return h.group == 2; }},
        {0, "-1", "-2", "", [&](const Host& h) { return managed(h) && h.status != 0; }},
        {0, "-1", "6", "", [](const Host& h) { return h.mask5 != 0; }},
        {0, "-2", "-1", "", [](const Host& h) { return h.unassigned || h.mask5 != 0; }},
        {0, "3", "0,2", "", [](const Host& h) { return h.group == 3 && (h.status == 0 || h.status == 2); }},
        {0, "-1", "1", "3", [&](const Host& h) { return managed(h) && h.status == 1 && (h.mask & 8); }},
        {0, "-1", "0,1", "3,5",
         [&](const Host& h) { return managed(h) && (h.status == 0 || (h.status == 1 && (h.mask & 40))); }},
        {0, "-1", "1", "31", [&](const Host& h) { return managed(h) && h.status == 1 && (h.mask >> 31); }},
        {0, "-1", "", "", managed},
        {1, "-1", "AVBASES_ALL", "", managed},
        {1, "-1", "AVBASES_UP_TO_DATE", "",
         [&](const Host& h) { return managed(h) && h.inactive == 0 && h.status2 >= 20; }},
        {1, "-1", "AVBASES_24_HOURS,AVBASES_3_DAYS", "",
         [&](const Host& h) { return managed(h) && h.inactive != 0 && h.status2 >= 20 && age(h) <= 259200; }},
        {1, "-1", "AVBASES_THIS_WEEK", "",
         [&](const Host& h) {
             // The upper edge belongs to the bucket: an age of 259200 seconds, three days, is
             // still AVBASES_3_DAYS, and 604800, seven days, is still AVBASES_THIS_WEEK.
             return managed(h) && h.inactive != 0 && h.status2 >= 20 && age(h) > 259200 && age(h) <= 604800;
         }},
        {1, "-1", "AVBASES_TIME_AGO", "",
         [&](const Host& h) { return managed(h) && h.inactive != 0 && h.status2 >= 20 && age(h) > 604800; }},
        {2, "-1", "-1", "", managed},
        {2, "-1", "2", "", [&](const Host& h) { return managed(h) && h.rtp == 2; }},
        {2, "-1", "0,4", "", [&](const Host& h) { return managed(h) && (h.rtp == 0 || (h.rtp > 3 && h.rtp < 9)); }},
        {3, "7", "1", "4", [&](const Host& h) { return managed(h) && h.viruses > 0; }},
        {9, "7", "1", "", [](const Host&) { return true; }},
    };
    for (const auto& c : cases) {
        const auto want = expected(c.keep);
        // A predicate that matches no sample host would let a wrong filter pass, so each case
        // needs at least one.
        EXPECT_FALSE(want.empty()) << c.kind << " " << c.group << " " << c.filter << " " << c.critical;
        EXPECT_EQ(listed(c.kind, c.group, c.filter, c.critical), want)
            << c.kind << " " << c.group << " " << c.filter << " " << c.critical;
    }
}

// Sorted lists come back whole, whatever page and size are asked for; paging takes effect only for
// group "-2".
TEST_F(GatewayOperations, HostListRowsSortAndPaging) {
    orvoaut::enableJournal(true);
    std::vector<iBVData> rows(3);
    int page = 7, count = -1, start = -1, finish = -1;
    // The true asks for descending order, which the server receives as Asc = False. The three rows
    // passed in are replaced.
    gateway.GetHosts_(&rows, page, 2, count, start, finish, "-1", "0", "-1", "", "TQHST_WKS_DN", true, 0);
    EXPECT_EQ(page, 7);  // only the unsorted hosts are paged
    EXPECT_EQ(start, 0);
    EXPECT_EQ(finish, count);
    ASSERT_EQ(int(rows.size()), count);
    // Lowered values are compared because the order ignores case; equal neighbours are allowed.
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_GE(rows[i - 1].getLowerValue(L"TQHST_WKS_DN"), rows[i].getLowerValue(L"TQHST_WKS_DN"));
    for (auto& r : rows) {
        EXPECT_EQ(field(r, L"STATUS_INSTALL"), "0");
        // The bucket name is not part of a kind 0 row; it is filled in for the kind 1 list.
        EXPECT_EQ(r.fields().count(L"AV_BASES_STATE"), 0u);
    }
    bool sentAscFalse = false;
    for (const auto& e : calls("PutItem"))
        if (e.arguments == "name=VT_BSTR \"Asc\" value=VT_BOOL False") sentAscFalse = true;
    EXPECT_TRUE(sentAscFalse);

    const int unsorted = gateway.GetCountHosts("-2", "-1");
    // With at least five hosts, page 2 of size 4 has something to show.
    ASSERT_GE(unsorted, 5);
    page = 2;
    gateway.GetHosts_(&rows, page, 4, count, start, finish, "-2", "0", "-1", "", "TQHST_WKS_DN", false, 0);
    EXPECT_EQ(count, unsorted);
    EXPECT_EQ(page, 2);
    // Page 2 starts at (2 - 1) * 4 = 4, counted from 0.
    EXPECT_EQ(start, 4);
    // Five hosts leave one row for page 2; eight or more fill it with four.
    EXPECT_EQ(int(rows.size()), std::min(unsorted, 8) - 4);
    page = 9;
    gateway.GetHosts_(&rows, page, 4, count, start, finish, "-2", "0", "-1", "", "TQHST_WKS_DN", false, 0);
    // A page past the end comes back one lower, 9 as 8, and without rows. GetLicenses differs: it
    // goes back to page 1.
    EXPECT_EQ(page, 8);
    EXPECT_TRUE(rows.empty());
    page = 0;  // below the first page: read as the first, never a negative index
    gateway.GetHosts_(&rows, page, 4, count, start, finish, "-2", "0", "-1", "", "TQHST_WKS_DN", false, 0);
    EXPECT_EQ(page, 1);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(rows.size(), 4u);
    // Covers all GetItem calls since the start of the test, because the journal was on from the
    // first line.
    for (const auto& e : calls("GetItem")) EXPECT_EQ(e.arguments.find("index=-"), std::string::npos);
}

// Checks the bucket in each row against avBasesState applied to that row's own fields. The
// server's clock is set back and the gateway's is not, so a host made exactly one day old is seen
// as one day and ten seconds old, and a few seconds of running time cannot move it over an edge.
TEST_F(GatewayOperations, BasesListNamesEachRowsBucket) {
    // Ages made ten seconds back keep every sample host off the buckets' edges while the test runs.
    orvoaut::setNow(std::chrono::system_clock::from_time_t(std::time(nullptr) - 10));
    orvoaut::reloadServerData();
    std::vector<iBVData> rows;
    int page = 1, count = 0, start = 0, finish = 0;
    gateway.GetHosts_(&rows, page, 20, count, start, finish, "-1", "0", "AVBASES_ALL", "", "", false, 1);
    std::set<std::wstring> buckets;
    // Read after the listing, so it may be slightly later than the time the gateway used.
    const int32_t now = int32_t(std::time(nullptr));
    for (auto& r : rows) {
        const std::wstring state = r.getValue(L"AV_BASES_STATE");
        EXPECT_EQ(state, avBasesState(r.getLowerValue(L"TQHST_INACT_BASES_PRESENT"),
                                      r.getValue(L"TQHST_WKS_RTP_AV_BASES_TIME"), now));
        buckets.insert(state);
    }
    // Five different states must appear, so the check above has met more than one kind of host.
    EXPECT_EQ(buckets.size(), 5u);
}

// The server is chosen by the key, not by the group argument, which is "-1" in both listings:
// "2:1:1" goes to the virtual server and "0:2" to the main one.
TEST_F(GatewayOperations, HostListsFollowTheGroupKey) {
    gateway.ConnectServer("2:1", "branch-office");
    orvoaut::enableJournal(true);
    std::vector<iBVData> rows;
    int page = 1, count = 0, start = 0, finish = 0;
    gateway.GetHosts_(&rows, page, 20, count, start, finish, "-1", "2:1:1", "-1", "", "", false, 0);
    EXPECT_EQ(count, 5);  // the branch's managed hosts
    gateway.GetHosts_(&rows, page, 20, count, start, finish, "-1", "0:2", "-1", "", "", false, 0);
    const auto finds = calls("FindHosts");
    ASSERT_EQ(finds.size(), 2u);
    EXPECT_EQ(finds[0].server, "vserver:1");
    EXPECT_EQ(finds[1].server, "main");
    // A group that is not a number is rejected as an invalid request instead of being searched
    // for.
    EXPECT_THROW(gateway.GetHosts_(&rows, page, 20, count, start, finish, "1)(x", "0", "-1", "", "", false, 0),
                 E::InvalidRequestError);
}

TEST_F(GatewayOperations, LicencePagesOverTheSampleRecords) {
    // With 41 records and 20 to a page, page 3 starts at 40 and holds one row. Page 4 would start
    // at 60, past the end, and comes back as page 1, as does page 0. A page size of 0 keeps the
    // page number and gives no rows.
    struct Case {
        int page;
        int pageSize;
        int expectedPage;
        size_t rows;
        int start;
    } cases[] = {{1, 20, 1, 20, 0}, {3, 20, 3, 1, 40}, {4, 20, 1, 20, 0}, {0, 20, 1, 20, 0}, {2, 0, 2, 0, 0}};
    for (const auto& c : cases) {
        // Two blank rows go in and must not come out: the list is replaced.
        std::vector<iBVData> rows(2);
        int page = c.page, count = 0, start = -1, finish = -1;
        gateway.GetLicenses(&rows, page, c.pageSize, count, start, finish);
        EXPECT_EQ(count, 41);
        EXPECT_EQ(page, c.expectedPage) << c.page;
        EXPECT_EQ(rows.size(), c.rows) << c.page;
        EXPECT_EQ(start, c.start) << c.page;
    }
    std::vector<iBVData> rows;
    int page = 3, count = 0, start = 0, finish = 0;
    gateway.GetLicenses(&rows, page, 20, count, start, finish);
    EXPECT_FALSE(field(rows[0], L"TQLIC_SERIAL").empty());
    EXPECT_NE(field(rows[0], L"TQLIC_LIMIT_DATE"), "-1");
}

// The lookups treat an unknown host differently: GetHostInfo traces it and leaves no rows,
// GetHostAppInfo raises the server's error, and AddPrivateHostInfoShort traces it and leaves the
// rows as they were. Hosts are picked by position, so the test depends on the order of the sample
// data.
TEST_F(GatewayOperations, HostDetailsApplicationsAndShortRows) {
    const auto hosts = mainHosts();
    const std::string name = hosts.at(1).name;  // WKS-002: "Server 2008 R2" flags, in group 3
    std::vector<iBVData> rows(1);
    gateway.GetHostInfo(&rows, name, "0");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(field(rows[0], L"TQHST_WKS_OS_NAME"), "Microsoft Windows Server 2008 R2");
    EXPECT_EQ(field(rows[0], L"TQHST_WKS_GROUPNAME"), "Branches");
    EXPECT_EQ(rows[0].fields().size(), 32u);

    std::vector<iBVData> apps;
    gateway.GetHostAppInfo(&apps, hosts.at(0).name, "0");
    ASSERT_FALSE(apps.empty());
    EXPECT_EQ(field(apps[0], L"TQHST_WKS_PRODUCT_NAME"), "1103");
    EXPECT_EQ(field(apps[0], L"TQHST_WKS_PRODUCT_VERSION"), "1.0.0.0");
    gateway.GetHostAppInfo(&apps, hosts.at(2).name, "0");  // no agent, no other product
    EXPECT_TRUE(apps.empty());

    // Captures at Debug level from here to the end of the test, so both messages about the unknown
    // host are looked up in it.
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    gateway.GetHostInfo(&rows, "no-such-host", "0");
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(trace.contains("GetHostInfo: host <no-such-host> could not be read: The server has no host"));
    EXPECT_EQ(raised([&] { gateway.GetHostAppInfo(&apps, "no-such-host", "0"); }), DISP_E_BADINDEX);

    std::vector<iBVData> shortRows(1);
    gateway.AddPrivateHostInfoShort(&shortRows, name, "0");
    gateway.AddPrivateHostInfoShort(&shortRows, "no-such-host", "0");
    // The blank row plus the known host; this method appends, and the unknown host adds nothing.
    ASSERT_EQ(shortRows.size(), 2u);
    EXPECT_EQ(shortRows[1].fields().size(), 13u);
    EXPECT_TRUE(trace.contains("Host with id=no-such-host not found"));
}

// Equality of the two sets works both ways: each name in OsNames is produced by some sample host,
// and no host yields a name outside the table. A new entry in the table therefore needs a sample
// host too.
TEST_F(GatewayOperations, SampleHostsReachEveryOperatingSystemName) {
    std::set<std::string> names;
    for (const Host& h : mainHosts()) {
        std::vector<iBVData> rows;
        gateway.GetHostInfo(&rows, h.name, "0");
        ASSERT_EQ(rows.size(), 1u) << h.name;
        names.insert(field(rows[0], L"TQHST_WKS_OS_NAME"));
    }
    std::set<std::string> every{""};  // no known system
    for (const wchar_t* name : OsNames) every.insert(toUtf8(name));
    EXPECT_EQ(names, every);
}

TEST_F(GatewayOperations, HostDetailsOfAVirtualServersHost) {
    gateway.ConnectServer("2:1", "branch-office");
    std::vector<iBVData> rows;
    gateway.GetHostInfo(&rows, "brn-5e000001", "2:1:1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(field(rows[0], L"TQHST_WKS_DN"), "BRN-PC02");
    EXPECT_EQ(field(rows[0], L"TQHST_WKS_GROUPNAME"), "Sales");  // the virtual server's own group
}

TEST_F(GatewayOperations, RemoveHostDeletesOnTheMainServer) {
    // Looked up before the removal, as the host is gone from the list afterwards.
    const std::string name = mainHosts().at(3).name;
    gateway.RemoveHost(name);
    std::vector<iBVData> rows;
    gateway.GetHostInfo(&rows, name, "0");
    EXPECT_TRUE(rows.empty());
    // Removing a host twice is an error, not a silent success.
    EXPECT_EQ(raised([&] { gateway.RemoveHost(name); }), DISP_E_BADINDEX);
}

}  // namespace
