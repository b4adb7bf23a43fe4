/*
 * Runs the actions about the connection itself through the client: login, server version and
 * identity, password change and virtual servers. Most answers are compared as whole text,
 * kJsonHead followed by the JSON, so spacing and the order of names count as part of the contract.
 * Where a test needs another connection it replaces the fixture's client, while the sample server
 * keeps its state; the password tests depend on that to see what an earlier client changed.
 */
#include "tests/console/commands/ConsoleFixture.h"

#include "frame/Error.h"
#include "orvoaut/testing/ServerControl.h"
#include "platform/com/ComError.h"
#include "platform/sspi/ThreadIdentity.h"
#include "tests/support/TraceCapture.h"

#include <boost/exception/get_error_info.hpp>

namespace console_test {
namespace {

// The answer's data is one object with USER_ID as its only member. The id is passed as text
// because the JSON carries it in quotes.
std::string loginAnswer(const char* userId) {
    return kJsonHead +
           "{\n"
           "    \"action\" : \"userLogin\",\n"
           "    \"data\" : {\n"
           "        \"USER_ID\" : \"" +
           userId +
           "\"\n"
           "    }\n"
           "}";
}

// The real id does not reach the caller. Any non-zero id becomes "1", so auditor's 17 is reported
// as "1", while nobody's 0 stays "0" and is still a successful login.
TEST_F(ConsoleTest, LoginCarriesOnlyWhetherTheServerKnowsTheUser) {
    // The server's user ids: admin 1, nobody 0, auditor 17.
    const std::pair<const char*, const char*> cases[] = {{"admin", "1"}, {"nobody", "0"}, {"auditor", "1"}};
    for (const auto& [user, carried] : cases) {
        client = std::make_unique<BVClient>();
        // The request arrives with a USER_ID already in it. After the run params("USER_ID") must
        // hold exactly one value, which shows that login replaces the stale one instead of adding
        // a second.
        cgictl::CGI r = request({{"action", "userLogin"},
                                 {"ServerAddress", "adm-main.corvane.test"},
                                 {"ServerPort", "13291"},
                                 {"username", user},
                                 {"password", kPassword},
                                 {"USER_ID", "stale"}});
        EXPECT_EQ(run(r), loginAnswer(carried)) << user;
        EXPECT_EQ(r.params("USER_ID"), std::vector<std::string>{carried}) << user;
    }
}

// Only lower-case "true" switches the gateway on. "TRUE" and "1" count as off, just like an absent
// parameter, which the null entry stands for.
TEST_F(ConsoleTest, ThroughGatewayOnlyForTheExactTextTrue) {
    const std::pair<const char*, const char*> cases[] = {{"true", "ThroughGw <1>."},
                                                         {"TRUE", "ThroughGw <0>."},
                                                         {"1", "ThroughGw <0>."},
                                                         {"false", "ThroughGw <0>."},
                                                         {nullptr, "ThroughGw <0>."}};
    for (const auto& [value, logged] : cases) {
        client = std::make_unique<BVClient>();
        cgictl::CGI r = request({{"action", "userLogin"},
                                 {"ServerAddress", "adm-main.corvane.test"},
                                 {"ServerPort", "13291"},
                                 {"username", "admin"},
                                 {"password", kPassword}});
        if (value) r.addParam("ThroughGw", value);
        // Captured at Debug level because the test also requires that the password does not turn
        // up in this detailed trace.
        quillon_test::TraceCapture trace(cctrace::Level::Debug);
        run(r);
        EXPECT_TRUE(trace.contains(logged)) << (value ? value : "absent");
        EXPECT_FALSE(trace.contains(kPassword));
    }
}

TEST_F(ConsoleTest, NegotiateLoginIgnoresTheCredentialsButNeedsAPassword) {
    // Declared before the impersonation and alive until the end of the test, so both logins below
    // run inside it.
    sspi::ThreadIdentityScope identity;
    sspi::impersonateUser(L"operator");
    // The password is a wrong one for the named user, yet the login succeeds, so with isNegotiate
    // the given credentials are not what decides.
    const Params negotiate = {{"action", "userLogin"},     {"ServerAddress", "adm-main.corvane.test"},
                              {"ServerPort", "13291"},     {"username", "admin"},
                              {"password", "not checked"}, {"isNegotiate", "true"}};
    EXPECT_EQ(run(negotiate), loginAnswer("1"));

    client = std::make_unique<BVClient>();
    cgictl::CGI withoutPassword = request(negotiate);
    // The parameter has to be removed, not blanked: its value is ignored in this mode, but its
    // absence alone makes the login fail with AuthenticationError.
    withoutPassword.paramMap.erase("password");
    EXPECT_THROW(run(withoutPassword), cgictl::Error::AuthenticationError);
}

// USER_ID and username come from the request and not from the session: although a user is logged
// in, a request without them gets the two "unknown" texts. The version is the server's number in
// decimal, 659968, which is 0xA1200.
TEST_F(ConsoleTest, ServerVersionEchoesTheCaller) {
    login();
    EXPECT_EQ(run({{"action", "GetBrivaneVersion"}}), kJsonHead +
                                                          "{\n"
                                                          "    \"action\" : \"GetBrivaneVersion\",\n"
                                                          "    \"data\" : {\n"
                                                          "        \"USER_ID\" : \"unknown user_id\",\n"
                                                          "        \"username\" : \"unknown username\",\n"
                                                          "        \"version\" : \"659968\"\n"
                                                          "    }\n"
                                                          "}");
    // The name is given as UTF-8 bytes and must come back unescaped. A hex escape takes in every
    // hex digit that follows; here the "r" after \xBC ends it, but a letter from a to f would need
    // a split literal.
    const std::string named = run({{"action", "GetBrivaneVersion"}, {"username", "J\xC3\xBCrgen"}, {"USER_ID", "1"}});
    EXPECT_NE(named.find("\"USER_ID\" : \"1\",\n        \"username\" : \"J\xC3\xBCrgen\","), std::string::npos)
        << named;
}

// The data is a single object, not an array with one element. Its attributes appear sorted by
// name, every value is quoted text even when it is a number, and empty attributes such as
// TQHST_WKS_RTP_AV_VERSION are written out instead of left off. TQHST_WKS_CTYPE, 1000000000000,
// does not fit in 32 bits, so it must not be narrowed on the way.
TEST_F(ConsoleTest, ServerIdentityIsItsOwnHostAsOneObject) {
    login();
    EXPECT_EQ(run({{"action", "GetBrivaneInfo"}}), kJsonHead +
                                                       "{\n"
                                                       "    \"action\" : \"GetBrivaneInfo\",\n"
                                                       "    \"data\" : {\n"
                                                       "        \"TQHST_WKS_CONNECT_IP_LONG\" : \"\",\n"
                                                       "        \"TQHST_WKS_CREATED\" : \"1788350400\",\n"
                                                       "        \"TQHST_WKS_CTYPE\" : \"1000000000000\",\n"
                                                       "        \"TQHST_WKS_DN\" : \"ADM-MAIN\",\n"
                                                       "        \"TQHST_WKS_DNSDOMAIN\" : \"corvane.test\",\n"
                                                       "        \"TQHST_WKS_DNSNAME\" : \"adm-main\",\n"
                                                       "        \"TQHST_WKS_FROM_UNASSIGNED\" : \"0\",\n"
                                                       "        \"TQHST_WKS_GROUPID\" : \"1\",\n"
                                                       "        \"TQHST_WKS_GROUPNAME\" : \"Managed computers\",\n"
                                                       "        \"TQHST_WKS_HOSTNAME\" : \"adm-main.corvane.test\",\n"
                                                       "        \"TQHST_WKS_IP_LONG\" : \"10.0.20.2\",\n"
                                                       "        \"TQHST_WKS_LAST_FULLSCAN\" : \"1795953600\",\n"
                                                       "        \"TQHST_WKS_LAST_INFOUDATE\" : \"1796125200\",\n"
                                                       "        \"TQHST_WKS_LAST_SYSTEM_START\" : \"1796040000\",\n"
                                                       "        \"TQHST_WKS_LAST_UPDATE\" : \"1796125800\",\n"
                                                       "        \"TQHST_WKS_LAST_VISIBLE\" : \"1796126100\",\n"
                                                       "        \"TQHST_WKS_LAST_ZUDRIN_CONNECTED\" : \"1796125500\",\n"
                                                       "        \"TQHST_WKS_OS_NAME\" : \"Microsoft Windows 7\",\n"
                                                       "        \"TQHST_WKS_OS_VER_MAJOR\" : \"6\",\n"
                                                       "        \"TQHST_WKS_OS_VER_MINOR\" : \"1\",\n"
                                                       "        \"TQHST_WKS_PTYPE\" : \"0\",\n"
                                                       "        \"TQHST_WKS_RBT_REQUEST_REASON\" : \"10\",\n"
                                                       "        \"TQHST_WKS_RBT_REQUEST_TIME\" : \"1796119200\",\n"
                                                       "        \"TQHST_WKS_RTP_AV_BASES_TIME\" : \"1796122800\",\n"
                                                       "        \"TQHST_WKS_RTP_AV_VERSION\" : \"\",\n"
                                                       "        \"TQHST_WKS_RTP_STATE\" : \"0\",\n"
                                                       "        \"TQHST_WKS_STATUS\" : \"10100\",\n"
                                                       "        \"TQHST_WKS_STATUS_ID\" : \"0\",\n"
                                                       "        \"TQHST_WKS_STATUS_MASK\" : \"0\",\n"
                                                       "        \"TQHST_WKS_VIRUS_COUNT\" : \"0\",\n"
                                                       "        \"TQHST_WKS_WINDOMAIN\" : \"WORKGROUP\",\n"
                                                       "        \"TQHST_WKS_ZUD_VERSION\" : \"10.2.434\"\n"
                                                       "    }\n"
                                                       "}");
}

// There is no login before the run, so this action has to answer on a client that is not
// connected.
TEST_F(ConsoleTest, UpdateAgentIsAlwaysInstalled) {
    EXPECT_EQ(run({{"action", "checkUpdateAgent"}}), kJsonHead +
                                                         "{\n"
                                                         "    \"action\" : \"checkUpdateAgent\",\n"
                                                         "    \"data\" : {\n"
                                                         "        \"isUpdateAgentInstalled\" : \"1\"\n"
                                                         "    }\n"
                                                         "}");
}

// The answer is the number alone, without kJsonHead or any JSON around it. The main server gives
// "-1"; a login to Branch-Office gives "1", the TQVSRV_ID that getVServers lists for it.
TEST_F(ConsoleTest, VirtualServerIdIsTheBareNumber) {
    login();
    EXPECT_EQ(run({{"action", "getVirtualServerID"}}), "-1");
    client = std::make_unique<BVClient>();
    login("admin", "Branch-Office");
    EXPECT_EQ(run({{"action", "getVirtualServerID"}}), "1");
}

// The version is copied from the request, which is why the first run works without a login.
TEST_F(ConsoleTest, ProductVersionIsTheRequestsVersion) {
    EXPECT_EQ(run({{"action", "getProductVersion"}, {"version", "10.0.144"}}),
              kJsonHead +
                  "{\n"
                  "    \"action\" : \"getProductVersion\",\n"
                  "    \"data\" : {\n"
                  "        \"version\" : \"10.0.144\"\n"
                  "    }\n"
                  "}");
    // The login matters for the error type: a command that fails on an unconnected client raises
    // OstrelStoppedError. It also shows that a connected server's version is not used in place of
    // the missing parameter.
    login();
    std::ostringstream out;
    cgictl::CGI r = request({{"action", "getProductVersion"}});
    EXPECT_THROW(client->executeCommand(r, out), cgictl::Error::InvalidRequestError);
    EXPECT_EQ(out.str(), "");
}

TEST_F(ConsoleTest, PasswordChangeActsOnTheConnectedUser) {
    login("operator");
    // Tracing starts after the login, so the two checks below speak about the password change
    // alone.
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    const std::string answer =
        run({{"action", "changePassword"}, {"oldPassword", kPassword}, {"newPassword", "n3w-Pass"}, {"USER_ID", "1"}});
    EXPECT_FALSE(trace.contains(kPassword));
    EXPECT_FALSE(trace.contains("n3w-Pass"));
    EXPECT_EQ(answer, kJsonHead +
                          "{\n"
                          "    \"action\" : \"changePassword\",\n"
                          "    \"data\" : [\n"
                          "    ]\n"
                          "}");
    // The request's USER_ID named admin; the operator's password changed.
    client = std::make_unique<BVClient>();
    // The login helper still sends the initial password. It works for admin, whose id the request
    // carried, and is refused for operator, whose session made the change.
    EXPECT_NO_THROW(login("admin"));
    client = std::make_unique<BVClient>();
    EXPECT_THROW(login("operator"), cgictl::Error::AuthenticationError);
}

TEST_F(ConsoleTest, PasswordChangeWithoutTheOldPasswordIsRefused) {
    login();
    // "-" goes to the server as the old password; its refusal is the component's error.
    EXPECT_THROW(run({{"action", "changePassword"}, {"newPassword", "n3w-Pass"}}), _com_error);
    // A new login with the initial password proves that the refused attempt changed nothing.
    client = std::make_unique<BVClient>();
    EXPECT_NO_THROW(login());
    // The two passwords are treated differently when absent: the old one is replaced by "-" and
    // the server decides, while a missing new one fails as a request error.
    EXPECT_THROW(run({{"action", "changePassword"}}), cgictl::Error::InvalidRequestError);
}

// The middle number of each key matches the TQVSRV_ID beside it: "2:1:1" belongs to Branch-Office
// with id 1 and "2:2:1" to Lab with id 2. The list has to be fetched first, because the group
// request further down passes back one of its keys.
TEST_F(ConsoleTest, VirtualServersComeWithTheirKeysAndAnswerUnderThem) {
    login();
    EXPECT_EQ(run({{"action", "getVServers"}}), kJsonHead +
                                                    "{\n"
                                                    "    \"action\" : \"getVServers\",\n"
                                                    "    \"data\" : [\n"
                                                    "        {\n"
                                                    "            \"TBV_QLW_GROUP_ID\" : \"2:1:1\",\n"
                                                    "            \"TQVSRV_DN\" : \"Branch-Office\",\n"
                                                    "            \"TQVSRV_GROUPS\" : \"1\",\n"
                                                    "            \"TQVSRV_ID\" : \"1\",\n"
                                                    "            \"TQVSRV_UNASSIGNED\" : \"3\",\n"
                                                    "            \"type\" : \"2\"\n"
                                                    "        },\n"
                                                    "        {\n"
                                                    "            \"TBV_QLW_GROUP_ID\" : \"2:2:1\",\n"
                                                    "            \"TQVSRV_DN\" : \"Lab\",\n"
                                                    "            \"TQVSRV_GROUPS\" : \"1\",\n"
                                                    "            \"TQVSRV_ID\" : \"2\",\n"
                                                    "            \"TQVSRV_UNASSIGNED\" : \"2\",\n"
                                                    "            \"type\" : \"2\"\n"
                                                    "        }\n"
                                                    "    ]\n"
                                                    "}");
    // The key now names the virtual server's connection: its subgroups carry keys under it.
    const std::string groups = run({{"action", "getGroups"}, {"id", "1"}, {"TBV_QLW_GROUP_ID", "2:1:1"}});
    // The opening quote is part of the searched text, so "2:1:" has to stand at the start of a key
    // and cannot match in the middle of another.
    EXPECT_NE(groups.find("\"TBV_QLW_GROUP_ID\" : \"2:1:"), std::string::npos) << groups;
    // A key starting with "0:" would mean that some groups were not answered under the virtual
    // server's key.
    EXPECT_EQ(groups.find("\"TBV_QLW_GROUP_ID\" : \"0:"), std::string::npos) << groups;
}

}  // namespace
}  // namespace console_test
