/*
 * Exercises the gateway's connection handling against the embedded server: what it sends, which
 * versions and failures it accepts, and which proxy serves a given key. The server's journal shows
 * the calls that arrived, while captured trace output shows what the gateway logged. Both must be
 * switched on before the calls they are meant to record. Connecting to the main server comes
 * before connecting a virtual server, whose proxy is then kept under its own key.
 */
#include "GatewayFixture.h"
#include "gateway/ItemSetters.h"
#include "platform/com/EnumVariant.h"
#include "tests/support/TraceCapture.h"

namespace {

using gateway_test::Gateway;
using gateway_test::kAdminPasswordUtf8;
namespace E = cgictl::Error;

class GatewayConnection : public gateway_test::GatewayTest {
protected:
    // The names put into connection containers, in order, from the journal.
    static std::vector<std::string> putNames() {
        std::vector<std::string> names;
        const std::string head = "name=VT_BSTR \"";
        for (const auto& e : calls("PutItem")) {
            // Entries whose first argument is not a string name are skipped. An entry starting
            // with name=VT_BSTR "Address" yields Address, the text up to the next quote.
            if (e.arguments.rfind(head, 0) != 0) continue;
            const size_t end = e.arguments.find('"', head.size());
            names.push_back(e.arguments.substr(head.size(), end - head.size()));
        }
        return names;
    }
    static std::vector<std::string> connectAddresses() {
        std::vector<std::string> out;
        for (const auto& e : calls("Connect")) out.push_back(e.arguments);
        return out;
    }
};

TEST_F(GatewayConnection, ItemsSentDependOnTheExactNegotiateText) {
    // Only the exact lower-case "true" leaves out User and Password. "TRUE" and "1" count as no
    // negotiation, so the credentials are still sent.
    struct Case {
        const char* negotiate;
        std::vector<std::string> items;
    } cases[] = {
        {"true", {"Address", "ThroughGw", "UseSSL"}},
        {"TRUE", {"Address", "ThroughGw", "UseSSL", "User", "Password"}},
        {"false", {"Address", "ThroughGw", "UseSSL", "User", "Password"}},
        {"1", {"Address", "ThroughGw", "UseSSL", "User", "Password"}},
        {"", {"Address", "ThroughGw", "UseSSL", "User", "Password"}},
    };
    // The "true" case sends no user name or password, so the identity has to come from the
    // impersonated user.
    sspi::impersonateUser(L"admin");
    for (const auto& c : cases) {
        Gateway gateway;
        orvoaut::enableJournal(true);
        // Clearing here keeps items of the previous case out of putNames(), which reads the whole
        // journal.
        orvoaut::clearJournal();
        EXPECT_EQ(gateway.Connect("localhost", "13000", "admin", kAdminPasswordUtf8, "", c.negotiate, true), 1);
        orvoaut::enableJournal(false);
        const auto names = putNames();
        // Stops the test before the iterator below could run past the end. Only the leading items
        // are compared, so further PutItem calls may follow them.
        ASSERT_GE(names.size(), c.items.size()) << c.negotiate;
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + long(c.items.size())), c.items)
            << c.negotiate;
    }
}

TEST_F(GatewayConnection, AddressFormsAndVirtualServerConnections) {
    Gateway gateway;
    orvoaut::enableJournal(true);
    connectMain(gateway);
    gateway.ConnectServer("2:1", "branch-office");
    // A virtual server name goes between host and port, after a slash: localhost and 13000 with
    // branch-office give localhost/branch-office:13000.
    EXPECT_EQ(connectAddresses(),
              (std::vector<std::string>{"Address=localhost:13000", "Address=localhost/branch-office:13000"}));
    // The virtual server's container carries no ThroughGw item.
    const auto names = putNames();
    // ConnectServer ran last, so its container's items are the last ones in the journal.
    EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
              (std::vector<std::string>{"Address", "UseSSL", "User", "Password"}));
    // Here the virtual server is named in Connect itself, so this gateway's main connection goes
    // straight to it.
    Gateway other;
    other.Connect("localhost", "13000", "admin", kAdminPasswordUtf8, "Lab", "false", false);
    EXPECT_EQ(connectAddresses().back(), "Address=localhost/Lab:13000");
    EXPECT_EQ(other.GetVServerId(), 2);
}

TEST_F(GatewayConnection, VersionBoundary) {
    {
        // One below 0xA1000, the lowest version accepted. The refused connection must also leave
        // the kept user name empty.
        orvoaut::setServerVersion(0xA1000 - 1);
        Gateway gateway;
        EXPECT_THROW(connectMain(gateway), E::BVVersionError);
        EXPECT_FALSE(gateway.isAlive());  // disconnected before the error
        EXPECT_TRUE(gateway.kept().gUserName.empty());
    }
    orvoaut::setServerVersion(0xA1000);
    Gateway gateway;
    EXPECT_EQ(gateway.Connect("localhost", "13000", "admin", kAdminPasswordUtf8, "", "false", false), 1);
    EXPECT_TRUE(gateway.isAlive());
    EXPECT_EQ(gateway.kept().gUserName, "admin");
}

TEST_F(GatewayConnection, UnreadableUserIdYieldsMinusOneAndStaysConnected) {
    Gateway gateway;
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    // The fault is set before Connect because the user id is read during that call. Connect
    // normally returns this id, which is 1 for admin in the other tests.
    orvoaut::failCall("orvoaut.OrvoProxy", "GetProp", 1, E_FAIL, L"no user id");
    EXPECT_EQ(gateway.Connect("localhost", "13000", "admin", kAdminPasswordUtf8, "", "false", false), -1);
    EXPECT_TRUE(trace.contains("Failed to fetch bv server property TQADMSRV_USERID, returning -1."));
    EXPECT_TRUE(gateway.isAlive());
    // A missing user id does not cut the connection short: the group, host and task result objects
    // are still created.
    EXPECT_TRUE(gateway.kept().gGroups);
    EXPECT_TRUE(gateway.kept().gHosts);
    EXPECT_TRUE(gateway.kept().gOldTaskResult);
}

TEST_F(GatewayConnection, RefusalAndCreationFailuresCarryTheExpression) {
    Gateway gateway;
    // A try block is used because the exception's attached data is examined. FAIL() leaves the
    // test at once if nothing was thrown.
    try {
        gateway.Connect("localhost", "13000", "admin", "wrong", "", "false", false);
        FAIL() << "connected with a wrong password";
    } catch (const E::AuthenticationError& e) {
        // attribute() returns an empty string when the information is absent, so a missing
        // expression fails here as well.
        EXPECT_EQ(attribute<E::errinfo_ComExpression>(e), "gAdmServer->Connect(oSrvConnectionProps)");
    }
    // The fault is spent on one creation: the later connectMain on the same gateway succeeds
    // without any reset.
    orvoaut::failCreation(L"orvoaut.OrvoProxy", E_OUTOFMEMORY);
    try {
        connectMain(gateway);
        FAIL() << "created a proxy despite the fault";
    } catch (const E::InternalServerError& e) {
        EXPECT_EQ(attribute<E::errinfo_ComExpression>(e), "gAdmServer.CreateInstance(\"orvoaut.OrvoProxy\")");
        EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
    }
    connectMain(gateway);
    try {
        gateway.ConnectServer("2:9", "no-such-server");
        FAIL() << "connected an unknown virtual server";
    } catch (const E::AuthenticationError& e) {
        EXPECT_EQ(attribute<E::errinfo_ComExpression>(e), "oAdmServerChild->Connect(oSrvConnectionProps)");
    }
    // A virtual server that refused the connection must leave no entry behind, otherwise a later
    // key lookup would find an unusable proxy.
    EXPECT_TRUE(gateway.kept().gServerProxies.empty());
}

TEST_F(GatewayConnection, ItemSettersStoreTheirVariantTypesAndChain) {
    IOrvoParamsPtr params;
    ASSERT_EQ(params.CreateInstance("orvoaut.OrvoParams"), S_OK);
    IOrvoParamsPtr list;
    ASSERT_EQ(list.CreateInstance("orvoaut.OrvoParams"), S_OK);
    // Every setter returns the container it was given, so the calls nest and run from the inside
    // out: text, flag, int, long, object.
    IOrvoParamsPtr same = PutObjectItem(
        PutLongItem(PutIntItem(PutBoolItem(PutStringItem(params, "text", L"caf\u00e9"), "flag", false), "int", -7),
                    "long", 2147483647),
        "object", list);
    EXPECT_EQ(same, params);
    PutUseSsl(PutEventTypeItem(params, "TQPRCI_TaskState"));
    PutBoolItem(params, "flag", true);  // replaces, never adds

    struct Case {
        const wchar_t* name;
        VARTYPE vt;
    } cases[] = {{L"text", VT_BSTR},  {L"flag", VT_BOOL},       {L"int", VT_INT},
                 {L"long", VT_I4},    {L"object", VT_DISPATCH}, {L"TQEVP_ND_EVETN_TYPE", VT_BSTR},
                 {L"UseSSL", VT_BOOL}};
    // PutIntItem stores VT_INT and PutLongItem stores VT_I4. Both are 32 bits wide, yet the
    // receiver sees different variant types, so the setters are not interchangeable.
    for (const auto& c : cases) EXPECT_EQ(params->GetItem(c.name).vt, c.vt) << qcom::toUtf8(c.name);
    EXPECT_EQ(_bstr_t(params->GetItem(L"text")).wstr(), L"caf\u00e9");
    EXPECT_EQ(params->GetItem(L"flag").boolVal, VARIANT_TRUE);
    EXPECT_EQ(params->GetItem(L"int").intVal, -7);
    EXPECT_EQ(params->GetItem(L"long").lVal, 2147483647);
    EXPECT_EQ(IOrvoParamsPtr(params->GetItem(L"object")), list);
    EXPECT_EQ(_bstr_t(params->GetItem(L"TQEVP_ND_EVETN_TYPE")).str(), "TQPRCI_TaskState");
    EXPECT_EQ(params->GetItem(L"UseSSL").boolVal, VARIANT_TRUE);
    IEnumVARIANTPtr names(params->Get_NewEnum());
    int count = 0;
    // Clear() frees the fetched name before Next writes into the same variant again; without it
    // each string would leak. The seven names are five from the nested calls plus the event type
    // and UseSSL, as the second "flag" replaced the first.
    for (_variant_t name; names->Next(1, &name, nullptr) == S_OK; name.Clear()) ++count;
    EXPECT_EQ(count, 7);

    // A null container has to surface as a COM error with E_POINTER, not as a crash.
    EXPECT_EQ(raised([] { PutStringItem(IOrvoParamsPtr(), "x", L"y"); }), E_POINTER);
    EXPECT_EQ(raised([] { PutUseSsl(IOrvoParamsPtr()); }), E_POINTER);
}

TEST_F(GatewayConnection, KeyPrefixTable) {
    // Each row agrees with cutting the key at its last colon: "2:7:15" gives "2:7" and ":x" gives
    // an empty prefix. A key without a colon gives "0", the main server.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "0"}, {"abc", "0"}, {"2:7:15", "2:7"}, {"2:7:", "2:7"}, {":x", ""}, {"0:5", "0"}, {"", "0"},
    };
    for (const auto& [key, prefix] : cases) EXPECT_EQ(OrvoautDecorator::KeyPrefix(key), prefix) << key;
}

TEST_F(GatewayConnection, ProxyChoiceNeverAddsMapEntries) {
    Gateway gateway;
    connectMain(gateway);
    EXPECT_EQ(gateway.ProxyForKey("0"), gateway.kept().gAdmServer);
    EXPECT_EQ(gateway.ProxyForKey("0:5"), gateway.kept().gAdmServer);
    // An unknown key gives a null proxy. The lookup must not insert an empty entry on the way,
    // which the size check below would reveal.
    EXPECT_FALSE(gateway.ProxyForKey("2:7"));
    EXPECT_FALSE(gateway.ProxyForKey("2:7:15"));
    EXPECT_TRUE(gateway.kept().gServerProxies.empty());

    gateway.ConnectServer("2:1", "branch-office");
    // Holding this reference keeps the first proxy alive after it is replaced, so the new one
    // cannot reuse its address and the inequality below is meaningful.
    IOrvoProxyPtr first = gateway.ProxyForKey("2:1:1");
    ASSERT_TRUE(first);
    // Connecting the same key again replaces its proxy, so the map still holds one entry.
    gateway.ConnectServer("2:1", "branch-office");
    ASSERT_EQ(gateway.kept().gServerProxies.size(), 1u);
    EXPECT_NE(gateway.ProxyForKey("2:1:1"), first);
    EXPECT_EQ(gateway.ProxyForKey("2:1:1"), gateway.kept().gServerProxies.at("2:1"));
}

TEST_F(GatewayConnection, GroupsAndHostsObjectsPerKey) {
    Gateway gateway;
    connectMain(gateway);
    gateway.ConnectServer("2:1", "branch-office");
    // Main server keys share one kept object, while each request for a virtual server key makes a
    // new one.
    EXPECT_EQ(gateway.getOrvoGroupsPtr("0"), gateway.getOrvoGroupsPtr("0"));
    EXPECT_EQ(gateway.getOrvoHostsPtr("0"), gateway.kept().gHosts);
    IOrvoGroupsPtr a = gateway.getOrvoGroupsPtr("2:1:15");
    IOrvoGroupsPtr b = gateway.getOrvoGroupsPtr("2:1:15");
    EXPECT_NE(a, b);
    orvoaut::enableJournal(true);
    // The journal names the server that received a call, which proves the binding: "2:1:15"
    // reaches virtual server 1 and "0:3" reaches the main one.
    a->GetRootGroupId();
    gateway.getOrvoHostsPtr("0:3")->FindHosts(_bstr_t(), nullptr, nullptr);
    EXPECT_EQ(calls("GetRootGroupId").at(0).server, "vserver:1");
    EXPECT_EQ(calls("FindHosts").at(0).server, "main");
    // A key naming no connected virtual server binds to no proxy: the component reports it.
    try {
        gateway.getOrvoHostsPtr("2:7:1")->FindHosts(_bstr_t(), nullptr, nullptr);
        FAIL();
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), orvoaut::ORVO_E_NOT_CONNECTED);
    }
}

TEST_F(GatewayConnection, NeverConnectedGateway) {
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    {
        // The inner scope destroys the gateway while the trace is still being captured, since the
        // message checked afterwards comes from its destructor.
        Gateway gateway;
        EXPECT_EQ(gateway.kept().gDeploymentTaskName, L"Deployment task for Corvane Brivane Web Console");
        // With no connection there is no proxy, and each of these calls reports that as E_POINTER.
        EXPECT_EQ(raised([&] { gateway.Disconnect(); }), E_POINTER);
        EXPECT_EQ(raised([&] { gateway.isAlive(); }), E_POINTER);
        EXPECT_EQ(raised([&] { gateway.GetRootGroupId(); }), E_POINTER);
        EXPECT_EQ(raised([&] { gateway.RemoveHost("x"); }), E_POINTER);
    }
    EXPECT_TRUE(trace.contains("couldn't disconnect on decorator destroy, probably because wasn't even logined."));
}

TEST_F(GatewayConnection, PasswordsNeverReachTheTrace) {
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    Gateway gateway;
    connectMain(gateway);
    // The new password contains "Secret", so one search over the whole trace is enough to show
    // that it was not logged.
    gateway.ChangeUserPassword("77", kAdminPasswordUtf8, "next-Secret-9");
    EXPECT_TRUE(trace.contains("password <is not empty>"));
    EXPECT_TRUE(trace.contains("ChangeUserPassword userId<77>, old<<hidden>>, new><hidden>"));
    EXPECT_TRUE(trace.contains("password changed."));
    EXPECT_FALSE(trace.contains("Secret")) << trace.joined();
    EXPECT_TRUE(trace.contains("COM Interface: gAdmServer->Connect(oSrvConnectionProps)"));
    // The text stops before the duration, which differs from run to run.
    EXPECT_TRUE(trace.contains("Timer: <gAdmServer.CreateInstance(\"orvoaut.OrvoProxy\")> took <"));
    // The version is traced in hexadecimal without a prefix; a1200 lies above the 0xA1000 minimum.
    EXPECT_TRUE(trace.contains("Connect ok, server version is <a1200>."));
}

}  // namespace
