/*
 * Exercises the gateway's guarded creation steps, its choice of server by key and its reading of
 * objects out of variants. SetUp connects the main server and turns the journal on; a test then
 * arms a fault or picks a key, runs FrameProbe, and judges the result by the exception, the trace
 * lines and the recorded server calls. Faults and the TraceCapture have to be in place before the
 * call they are meant to affect or observe.
 */
#include <boost/exception/get_error_info.hpp>

#include "GatewayFixture.h"
#include "gateway/MethodFrame.h"
#include "orvoaut/api/ClassIds.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace E = cgictl::Error;

// A method built on the frame over a gateway: three creation steps, the first object bound to the key's
// server, then one call of that server.
class FrameProbe {
public:
    explicit FrameProbe(OrvoautDecorator& gateway) : gateway_(gateway) {}
    // The 8 counts source lines from this one down to the oSecond creation, the step the first
    // test makes fail. Any line added or removed between the two, even a blank or a comment, must
    // change it, or the expected throw line and log prefix no longer match.
    static constexpr int kThirdStepLine = __LINE__ + 8;
    LONG rootGroup(const std::string& key) {
        IOrvoGroupsPtr oGroups;
        GW_CREATE_INSTANCE(oGroups, "orvoaut.OrvoGroups");
        gateway_.bindToKey(oGroups, key);
        IOrvoCollectionPtr oFirst;
        GW_CREATE_INSTANCE(oFirst, "orvoaut.OrvoCollection");
        IOrvoParamsPtr oSecond;
        GW_CREATE_INSTANCE(oSecond, "orvoaut.OrvoParams");
        return oGroups->GetRootGroupId();
    }
    LONG mainRootGroup() {
        IOrvoGroupsPtr oGroups;
        GW_CREATE_INSTANCE(oGroups, "orvoaut.OrvoGroups");
        gateway_.bindToMain(oGroups);
        return oGroups->GetRootGroupId();
    }

private:
    OrvoautDecorator& gateway_;
};

class MethodFrame : public gateway_test::GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        connectMain(gateway);
        orvoaut::enableJournal(true);
    }

    // The index of the first trace line containing `fragment`, -1 when none does.
    static long lineOf(const std::vector<std::string>& lines, const std::string& fragment) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(fragment) != std::string::npos) return long(i);
        return -1;
    }

    // Declared before probe, which keeps a reference to it: members are built in this order and
    // destroyed in reverse, so the gateway outlives the probe.
    gateway_test::Gateway gateway;
    FrameProbe probe{gateway};
};

TEST_F(MethodFrame, AFailedCreationLogsTimesAndCarriesTheExpression) {
    const long groupsBefore = orvoaut::liveObjects("orvoaut.OrvoGroups");
    const long collectionsBefore = orvoaut::liveObjects("orvoaut.OrvoCollection");
    // The fault sits on the class of the third step, so two objects already exist when it strikes
    // and their release can be counted below.
    orvoaut::failCreation(L"orvoaut.OrvoParams", E_OUTOFMEMORY, L"no room");
    quillon_test::TraceCapture trace;
    try {
        probe.rootGroup("0");
        FAIL() << "no error";
    } catch (const E::InternalServerError& e) {
        EXPECT_EQ(attribute<E::errinfo_ComExpression>(e), "oSecond.CreateInstance(\"orvoaut.OrvoParams\")");
        EXPECT_EQ(attribute<E::errinfo_ComDescription>(e), "");  // the code alone, no error information
        ASSERT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<boost::throw_line>(e), FrameProbe::kThirdStepLine);
    }
    const auto lines = trace.texts();
    const std::string prefix = "[MethodFrameTest.cpp:" + std::to_string(FrameProbe::kThirdStepLine) + "] ";
    const long announced = lineOf(lines, prefix + "COM Interface: oSecond.CreateInstance(\"orvoaut.OrvoParams\")");
    const long failed = lineOf(lines, prefix + "Failed hr.");
    const long timed = lineOf(lines, "Timer: <oSecond.CreateInstance(\"orvoaut.OrvoParams\")> took <");
    // lineOf gives -1 for a missing line, so once announced is 0 or more, the next two comparisons
    // prove presence as well as order: a missing failure line would need -1 > 0.
    ASSERT_GE(announced, 0) << trace.joined();
    EXPECT_GT(failed, announced);
    EXPECT_GT(timed, failed);
    EXPECT_FALSE(trace.contains("Com error."));
    // The first two objects are gone and the server was never asked.
    EXPECT_EQ(orvoaut::liveObjects("orvoaut.OrvoGroups"), groupsBefore);
    EXPECT_EQ(orvoaut::liveObjects("orvoaut.OrvoCollection"), collectionsBefore);
    EXPECT_TRUE(calls("GetRootGroupId").empty());
}

TEST_F(MethodFrame, AComErrorInsideAStepKeepsItsInformation) {
    quillon_test::TraceCapture trace;
    try {
        // The step throws instead of returning a code. This path logs "Com error." and takes the
        // description from the error object, while a returned code logs "Failed hr." and, in the
        // test above, leaves the description empty.
        gateway::guardedStep<E::InternalServerError>("oX.Step()", BOOST_CURRENT_LOCATION, []() -> HRESULT {
            throw _com_error(E_ACCESSDENIED, qcom::createErrorInfo(L"not yours"));
        });
        FAIL() << "no error";
    } catch (const E::InternalServerError& e) {
        EXPECT_EQ(attribute<E::errinfo_ComExpression>(e), "oX.Step()");
        EXPECT_EQ(attribute<E::errinfo_ComDescription>(e), "not yours");
    }
    EXPECT_TRUE(trace.contains("Com error."));
    EXPECT_FALSE(trace.contains("Failed hr."));
    EXPECT_TRUE(trace.contains("Timer: <oX.Step()> took <"));
}

TEST_F(MethodFrame, AFailingServerCallLeavesAsTheComponentError) {
    orvoaut::failCall("orvoaut.OrvoGroups", "GetRootGroupId", 1, E_FAIL, L"server says no");
    quillon_test::TraceCapture trace;
    // GetRootGroupId is called outside the guarded steps, so its error is neither logged by them
    // nor turned into InternalServerError.
    EXPECT_EQ(raised([&] { probe.rootGroup("0"); }), E_FAIL);
    EXPECT_FALSE(trace.contains("Failed hr."));
    EXPECT_FALSE(trace.contains("Com error."));
}

TEST_F(MethodFrame, TheKeyChoosesTheServer) {
    std::vector<iBVData> rows;
    gateway.GetVServers(&rows, -1);  // connects the virtual servers
    // A key starting with 0 goes to the main server; after a leading 2 the second part names the
    // virtual server, so 2:2:5 reaches vserver:2.
    struct Case {
        const char* key;
        const char* server;
    } cases[] = {{"0", "main"}, {"0:7", "main"}, {"2:1:1", "vserver:1"}, {"2:2:5", "vserver:2"}};
    for (const auto& c : cases) {
        orvoaut::clearJournal();
        probe.rootGroup(c.key);
        const auto made = calls("GetRootGroupId");
        ASSERT_EQ(made.size(), 1u) << c.key;
        EXPECT_EQ(made[0].server, c.server) << c.key;
    }
    orvoaut::clearJournal();
    probe.mainRootGroup();
    EXPECT_EQ(calls("GetRootGroupId").at(0).server, "main");
}

TEST_F(MethodFrame, AKeyWithoutAConnectedServerFailsBeforeTheBinding) {
    const size_t proxies = gateway.kept().gServerProxies.size();
    // This test connects no virtual server, so looking up server 9 fails after oGroups was created
    // but before it is given a proxy.
    EXPECT_THROW(probe.rootGroup("2:9:1"), E::InternalServerError);
    EXPECT_TRUE(calls("PutAdmServer").empty());
    EXPECT_TRUE(calls("GetRootGroupId").empty());
    EXPECT_EQ(gateway.kept().gServerProxies.size(), proxies);  // no entry added
}

TEST_F(MethodFrame, ANeverConnectedGatewayRaisesEPointerOnTheMainBinding) {
    // SetUp has already connected the fixture's gateway, so the unconnected state needs an
    // instance of its own.
    gateway_test::Gateway freshGateway;
    FrameProbe fresh{freshGateway};
    EXPECT_EQ(raised([&] { fresh.mainRootGroup(); }), E_POINTER);
}

TEST_F(MethodFrame, VariantsTakenAsObjects) {
    IOrvoParamsPtr params;
    ASSERT_EQ(params.CreateInstance(kProgIdOrvoParams), S_OK);
    IOrvoCollectionPtr collection;
    ASSERT_EQ(collection.CreateInstance(kProgIdOrvoCollection), S_OK);
    _variant_t unknown;
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = params.GetInterfacePtr();
    // Setting punkVal by hand bypasses the variant's reference counting, yet its destructor still
    // releases the pointer. Without this AddRef that release would take away the reference held by
    // params.
    unknown.punkVal->AddRef();

    EXPECT_EQ(gateway::objectOf<IOrvoParamsPtr>(_variant_t(static_cast<IDispatch*>(params))), params);
    EXPECT_EQ(gateway::objectOf<IOrvoParamsPtr>(unknown), params);
    // An object of another kind, nothing and a null object: an empty pointer that fails on use.
    const _variant_t nullObject(static_cast<IDispatch*>(nullptr));
    for (const _variant_t& empty : {_variant_t(static_cast<IDispatch*>(collection)), _variant_t(), nullObject}) {
        IOrvoParamsPtr taken = gateway::objectOf<IOrvoParamsPtr>(empty);
        EXPECT_EQ(taken, nullptr);
        EXPECT_EQ(raised([&] { taken->GetItem(L"x"); }), E_POINTER);
    }
    // No object at all: the conversion's error.
    for (const _variant_t& scalar : {_variant_t(LONG(5)), _variant_t(L"text")}) {
        try {
            (void)gateway::objectOf<IOrvoCollectionPtr>(scalar);
            // Records the failure without leaving the test, so the second scalar is still tried.
            ADD_FAILURE() << "no error";
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
        }
    }
}

}  // namespace
