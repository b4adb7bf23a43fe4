// Host details, the host's applications, removing a host, and the start panel's counts.

#include "tests/console/commands/ConsoleFixture.h"

#include "frame/Error.h"
#include "orvoaut/testing/TestSupport.h"

#include <rapidjson/document.h>

namespace console_test {
namespace {

// The sample hosts are numbered from zero in hexadecimal inside their names, one behind the
// display name: WKS-002 has 0001.
const std::string kWks002 = "1a2b0001-0001-4001-a001-000000100001";
const std::string kWks003 = "1a2b0002-0002-4002-a002-000000100002";
const std::string kWks004 = "1a2b0003-0003-4003-a003-000000100003";
const std::string kBranchHost = "brn-5e000001";  // on the virtual server "2:1:1" only

// "data" of an answer, parsed.
rapidjson::Document dataOf(const std::string& answer) {
    // Skips the head by its length without looking at it, so the answer passed in has to start
    // with kJsonHead.
    rapidjson::Document whole;
    whole.Parse(answer.c_str() + kJsonHead.size());
    EXPECT_FALSE(whole.HasParseError()) << answer;
    // The copy uses its own allocator because `whole` and its memory end with this function. If
    // there is no "data", the result is a null value, so callers test its type before reading
    // members.
    rapidjson::Document data;
    if (whole.IsObject() && whole.HasMember("data")) data.CopyFrom(whole["data"], data.GetAllocator());
    return data;
}

// A logged-in session whose virtual servers are already connected, so that a key such as "2:1:1"
// can be used at once.
class HostDetails : public ConsoleTest {
public:
    HostDetails() {
        login();
        run({{"action", "getVServers"}});  // connects the virtual servers
    }
    std::string hostAnswer(const std::string& action, const std::string& host, const char* key = nullptr) {
        cgictl::CGI r = request({{"action", action}, {"TQHST_WKS_HOSTNAME", host}});
        // Without a key the parameter is left out entirely, which sends the question to the main
        // server.
        if (key) r.setParam("TBV_QLW_GROUP_ID", key);
        return run(r);
    }
};

// The same action is asked three ways: a main host without a key, the branch's host without a key,
// which gives an empty object, and the branch's host with its key, which finds it.
TEST_F(HostDetails, HostInfoIsOneObjectFromTheKeysServer) {
    const std::string answer = hostAnswer("getHostInfo", kWks002);
    ASSERT_EQ(answer.rfind(kJsonHead + "{\n    \"action\" : \"getHostInfo\",\n    \"data\" : {\n", 0), 0u) << answer;
    const rapidjson::Document data = dataOf(answer);
    ASSERT_TRUE(data.IsObject());
    // An exact count, so a field added to or dropped from the answer has to be changed here too.
    EXPECT_EQ(data.MemberCount(), 32u);
    EXPECT_STREQ(data["TQHST_WKS_DN"].GetString(), "WKS-002");
    EXPECT_STREQ(data["TQHST_WKS_GROUPNAME"].GetString(), "Branches");
    // Numbers are quoted in this answer as well; the panel's counts, tested further down, are not.
    for (const auto& member : data.GetObject()) EXPECT_TRUE(member.value.IsString()) << member.name.GetString();

    // Without a key the main server is asked, which does not know the branch's host.
    EXPECT_EQ(dataOf(hostAnswer("getHostInfo", kBranchHost)).MemberCount(), 0u);
    EXPECT_STREQ(dataOf(hostAnswer("getHostInfo", kBranchHost, "2:1:1"))["TQHST_WKS_DN"].GetString(), "BRN-PC02");
}

TEST_F(HostDetails, InstallingHostInfoIsOneObjectToo) {
    const rapidjson::Document data = dataOf(hostAnswer("getInstallingHostInfo", kWks002));
    ASSERT_TRUE(data.IsObject());
    EXPECT_STREQ(data["TQHST_WKS_DN"].GetString(), "WKS-002");
}

TEST_F(HostDetails, ApplicationsAreAnArrayEmptyForAHostWithoutProducts) {
    const rapidjson::Document apps = dataOf(hostAnswer("getHostAppInfo", "1a2b0000-0000-4000-a000-000000100000"));
    ASSERT_TRUE(apps.IsArray());
    // Guards the access to the first element below.
    ASSERT_GT(apps.Size(), 0u);
    EXPECT_STREQ(apps[0]["TQHST_WKS_PRODUCT_NAME"].GetString(), "1103");
    // A host without products still gets an array, written with its brackets on separate lines,
    // and not a missing member.
    EXPECT_EQ(hostAnswer("getHostAppInfo", kWks003),
              kJsonHead + "{\n    \"action\" : \"getHostAppInfo\",\n    \"data\" : [\n    ]\n}");
}

// The key names the branch in both removals. The first still succeeds, because WKS-004 is a host
// of the main server; the second fails although the key would lead to the host.
TEST_F(HostDetails, RemoveHostWorksOnTheMainServerWhateverTheKey) {
    EXPECT_EQ(hostAnswer("removeHost", kWks004, "2:1:1"),
              kJsonHead + "{\n    \"action\" : \"removeHost\",\n    \"data\" : [\n    ]\n}");
    EXPECT_EQ(dataOf(hostAnswer("getHostInfo", kWks004)).MemberCount(), 0u);
    // The branch's host is no host of the main server: the refusal is the answer, nothing is written.
    std::ostringstream out;
    cgictl::CGI r =
        request({{"action", "removeHost"}, {"TQHST_WKS_HOSTNAME", kBranchHost}, {"TBV_QLW_GROUP_ID", "2:1:1"}});
    EXPECT_ANY_THROW(client->executeCommand(r, out));
    EXPECT_EQ(out.str(), "");
    // Asked with the key, the branch still knows its host, so the refused removal did not reach it
    // there.
    EXPECT_STREQ(dataOf(hostAnswer("getHostInfo", kBranchHost, "2:1:1"))["TQHST_WKS_DN"].GetString(), "BRN-PC02");
}

TEST_F(HostDetails, HostNameIsRequired) {
    orvoaut::enableJournal(true);
    // Drops what the constructor's login and server listing may have recorded, so that the check
    // at the end sees the calls of the loop alone.
    orvoaut::clearJournal();
    for (const char* action : {"getHostInfo", "getInstallingHostInfo", "getHostAppInfo", "removeHost"}) {
        std::ostringstream out;
        cgictl::CGI r = request({{"action", action}});
        EXPECT_THROW(client->executeCommand(r, out), cgictl::Error::InvalidRequestError) << action;
        EXPECT_EQ(out.str(), "") << action;
    }
    // The missing name has to be noticed before any object with "Hosts" in its name is called.
    for (const auto& entry : orvoaut::journal())
        EXPECT_EQ(entry.object.find("Hosts"), std::string::npos) << entry.method;
}

// The counts of the hosts list of the main server's managed hosts with `status` ("-1": any).
int hostCount(ConsoleSession& session, const char* group, const char* status) {
    // A status of "-1" stands for any. The number is taken from "count", not by counting rows, so
    // it is independent of the page size.
    const std::string answer = session.run({{"action", "getHosts"},
                                            {"id", group},
                                            {"TQHST_WKS_STATUS_ID", status},
                                            {"pageSize", "1000"},
                                            {"sortOrder", "0"},
                                            {"sortBy", "TQHST_WKS_DN"}});
    // The count is a quoted string in the JSON and has to be converted; stoi throws if it is no
    // number.
    return std::stoi(std::string(dataOf(answer)["count"].GetString()));
}

// Builds the whole expected panel text for an exact comparison. Group ids and counts are written
// without quotes, and the unsorted group has the fixed id -2, so only the root's id is passed in.
std::string panelAnswer(int rootId, int managed, int unsorted, int ok, int warning, int critical) {
    const auto n = [](int v) { return std::to_string(v); };
    return kJsonHead +
           "{\n"
           "    \"action\" : \"getPanelData\",\n"
           "    \"data\" : {\n"
           "        \"Groups\" : [\n"
           "            {\n"
           "                \"name\" : \"Managed Computers\",\n"
           "                \"id\" : " +
           n(rootId) +
           ",\n"
           "                \"hosts\" : " +
           n(managed) +
           "\n"
           "            },\n"
           "            {\n"
           "                \"name\" : \"Unsorted Computers\",\n"
           "                \"id\" : -2,\n"
           "                \"hosts\" : " +
           n(unsorted) +
           "\n"
           "            }\n"
           "        ],\n"
           "        \"Statuses\" : [\n"
           "            {\n"
           "                \"name\" : \"OK\",\n"
           "                \"hosts\" : " +
           n(ok) +
           "\n"
           "            },\n"
           "            {\n"
           "                \"name\" : \"Warning\",\n"
           "                \"hosts\" : " +
           n(warning) +
           "\n"
           "            },\n"
           "            {\n"
           "                \"name\" : \"Critical\",\n"
           "                \"hosts\" : " +
           n(critical) +
           "\n"
           "            }\n"
           "        ]\n"
           "    }\n"
           "}";
}

TEST_F(ConsoleTest, PanelCountsTheSampleServersHostsUnquoted) {
    login();
    // Statuses 0, 1 and 2 are the panel's OK, Warning and Critical. They are counted in group "-1"
    // alone, so unsorted hosts are not expected among them.
    const int ok = hostCount(*this, "-1", "0"), warning = hostCount(*this, "-1", "1");
    const int critical = hostCount(*this, "-1", "2");
    // Without this, a panel of zeros would match a list of zeros and prove nothing.
    EXPECT_GT(ok + warning + critical, 0);
    EXPECT_EQ(run({{"action", "getPanelData"}}),
              panelAnswer(1, hostCount(*this, "-1", "-1"), hostCount(*this, "-2", "-1"), ok, warning, critical));
}

// The sample server with every host gone.
class EmptyServer : public ConsoleTest {
public:
    // Empties both groups through the console's own commands. The page size of 1000 matters: the
    // unsorted hosts come in pages, and a smaller one would leave hosts behind.
    EmptyServer() {
        login();
        for (const char* group : {"-1", "-2"}) {
            const std::string list = run({{"action", "getHosts"},
                                          {"id", group},
                                          {"pageSize", "1000"},
                                          {"sortOrder", "0"},
                                          {"sortBy", "TQHST_WKS_DN"}});
            // The parsed copy stays as it is while the hosts in it are being removed.
            const rapidjson::Document data = dataOf(list);
            // A group without hosts is answered without "items", and reading a missing member is
            // not allowed in RapidJSON.
            if (!data.HasMember("items")) continue;
            for (const auto& host : data["items"].GetArray())
                run({{"action", "removeHost"}, {"TQHST_WKS_HOSTNAME", host["TQHST_WKS_HOSTNAME"].GetString()}});
        }
    }
};

// With no hosts left the panel keeps its full shape: both groups, all three statuses and the
// root's id 1, with zeros as counts.
TEST_F(EmptyServer, PanelAnswersZerosAndTheRootGroup) {
    EXPECT_EQ(run({{"action", "getPanelData"}}), panelAnswer(1, 0, 0, 0, 0, 0));
}

}  // namespace
}  // namespace console_test
