/*
 * Checks how the gateway builds a deployment task and in what order it talks to the server: the
 * notification settings, the items of the task with their types, and the replacement of an earlier
 * deployment. deploy() calls the gateway, deploymentId() finds the result by its name and task()
 * reads it back from the server. Questions of order are answered from the server's journal, where
 * position() gives the index of the first matching call. The replacement tests first create one
 * deployment and then check what a second call does to it.
 */
#include "GatewayFixture.h"
#include "orvoaut/server/TypedJson.h"
#include "platform/com/EnumVariant.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace E = cgictl::Error;
using Strings = std::vector<std::string>;

using gateway_test::kDeploymentName;

class Deployment : public gateway_test::ConnectedGatewayTest {
protected:
    void deploy(const Strings& hosts, const std::string& package, const Strings& users, const Strings& passwords) {
        gateway.CreateDeploymentTaskForHosts(&hosts, package, &users, &passwords);
    }
    std::string deploymentId() {
        std::string id = "none";
        gateway.GetPrivateTaskId(kDeploymentName, &id, "0");
        return id;
    }
    IOrvoParamsPtr task(const std::string& id) {
        // Raises the server's error for an id that does not exist, which the replacement test uses
        // to see that a task is gone.
        return bound<IOrvoTasks2Ptr>("orvoaut.OrvoTasks2", gateway.kept().gAdmServer)->GetTask(toWide(id));
    }
    static IOrvoParamsPtr paramsIn(const IOrvoParamsPtr& container, const wchar_t* name) {
        return IOrvoParamsPtr(container->GetItem(name));
    }
    // The items of a container as "name:vt", in order.
    static Strings itemTypes(const IOrvoParamsPtr& params) {
        Strings out;
        IEnumVARIANTPtr names(params->Get_NewEnum());
        for (;;) {
            // Declared inside the loop because Next writes into the variant without releasing what
            // it held, so each pass needs an empty one.
            _variant_t name;
            // At the end Next returns S_FALSE, which is a success code, so the comparison is with
            // S_OK. The fetched count may be null because just one item is asked for.
            if (names->Next(1, &name, nullptr) != S_OK) break;
            out.push_back(toUtf8(qcom::bstrText(name.bstrVal)) + ":" + std::to_string(params->GetItem(name).vt));
        }
        return out;
    }
    // Positions of journal entries, by method and (optionally) a fragment of their arguments.
    static long position(const std::string& method, const std::string& fragment = "") {
        // One snapshot serves the whole search, and the result is -1 when no call matches. An
        // empty fragment matches any arguments.
        const auto all = orvoaut::journal();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].method == method && all[i].arguments.find(fragment) != std::string::npos) return long(i);
        return -1;
    }
};

TEST_F(Deployment, NotificationSettingsAreFixedAndBuiltInOrder) {
    // The two texts differ so that the comparison of the saved results at the end can show that
    // the argument changes nothing in them.
    IOrvoParamsPtr first = gateway.CreatePrivateTaskInfo_EVPNotifications(L"one");
    IOrvoParamsPtr second = gateway.CreatePrivateTaskInfo_EVPNotifications(L"another");
    EXPECT_NE(first, second);
    // The text lacks its opening brace and has "%s" in place of the event type; plain() supplies
    // both.
    const std::string descriptor =
        R"("TQEVP_ND_DAYS_TO_STORE_EVENT":{"$vt":"VT_INT","$v":7},"TQEVP_ND_EVETN_TYPE":"%s",)"
        R"("TQEVP_ND_STORE_AT_CLIENT_LOG":false,"TQEVP_ND_STORE_AT_CLIENT_PRES":false,)"
        R"("TQEVP_ND_STORE_AT_SERVER_LOG":false})";
    auto plain = [&](const std::string& type) {
        return "{" + descriptor.substr(0, descriptor.find("%s")) + type + descriptor.substr(descriptor.find("%s") + 2);
    };
    // The filter comes first in the descriptor, so it is written with its own opening brace and
    // substr(1) drops the one from plain().
    auto filtered = [&](int state) {
        return R"({"TQEVP_ND_BODY_FILTER":{"TQPRCI_newState":{"$vt":"VT_INT","$v":)" + std::to_string(state) + "}}," +
               plain("TQPRCI_TaskState").substr(1);
    };
    const std::string golden = R"({"ERR":[)" + plain("TQPRCI_TaskState") + R"(],"INF":[)" + filtered(2) + "," +
                               plain("TQEVP_GroupTaskSyncState") + "," + filtered(4) + "," + filtered(1) +
                               R"(],"WRN":[)" + plain("TQPRCI_TaskState") + "]}";
    // Layout is not part of the check. Removing blanks and line breaks everywhere does no harm
    // because no expected name or value contains one.
    auto compact = [](std::string text) {
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }), text.end());
        return text;
    };
    const _variant_t value(static_cast<IDispatch*>(first));
    EXPECT_EQ(compact(orvoaut::saveTypedJson(value)), golden);
    EXPECT_EQ(orvoaut::saveTypedJson(value), orvoaut::saveTypedJson(_variant_t(static_cast<IDispatch*>(second))));

    // Every collection is sized before its first element is stored; the four "INF" descriptors are all
    // built before the first is stored.
    const auto all = orvoaut::journal();
    // emplace keeps the first entry for an object, so both maps hold the earliest call on each
    // collection and later ones do not overwrite it.
    std::map<std::string, long> sized, firstStored;
    long lastInfItem = -1;
    // Each descriptor has one such item. The one for "ERR" is built first and the four for "INF"
    // follow, so the fifth belongs to the last "INF" descriptor of the first call.
    int serverLogItems = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].method == "SetSize") sized.emplace(all[i].object, long(i));
        if (all[i].method == "SetAt") firstStored.emplace(all[i].object, long(i));
        if (all[i].method == "PutItem" && all[i].arguments.find("STORE_AT_SERVER_LOG") != std::string::npos &&
            ++serverLogItems == 5)
            lastInfItem = long(i);
    }
    ASSERT_EQ(firstStored.size(), 6u);  // three collections per call
    for (const auto& [object, at] : firstStored) EXPECT_LT(sized.at(object), at) << object;
    std::string infCollection;
    for (const auto& e : all)
        if (e.method == "SetSize" && e.arguments.find("4") != std::string::npos) infCollection = e.object;
    const long infStored = firstStored.at(infCollection);
    EXPECT_GT(infStored, lastInfItem);
}

TEST_F(Deployment, AFailedCreationAtEachStep) {
    // The count runs separately for each class: oERR is the third object created but the second
    // OrvoParams. Ten OrvoParams and three OrvoCollection cover the creation of every object in
    // the settings.
    struct Step {
        const wchar_t* progId;
        int nth;
        const char* expression;
    } steps[] = {
        {L"orvoaut.OrvoParams", 1, "oEVPNotifications.CreateInstance(\"orvoaut.OrvoParams\")"},
        {L"orvoaut.OrvoCollection", 1, "oERRArray.CreateInstance(\"orvoaut.OrvoCollection\")"},
        {L"orvoaut.OrvoParams", 2, "oERR.CreateInstance(\"orvoaut.OrvoParams\")"},
        {L"orvoaut.OrvoCollection", 2, "oINFArray.CreateInstance(\"orvoaut.OrvoCollection\")"},
        {L"orvoaut.OrvoParams", 3, "oINF1.CreateInstance(\"orvoaut.OrvoParams\")"},
        {L"orvoaut.OrvoParams", 4, "oINF1_Filter.CreateInstance(\"orvoaut.OrvoParams\")"},
        {L"orvoaut.OrvoParams", 5, "oINF2.CreateInstance(\"orvoaut.OrvoParams\")"},
        {L"orvoaut.OrvoParams", 6, "oINF3.CreateInstance(\"orvoaut.OrvoParams\")"},
        {L"orvoaut.OrvoParams", 7, "oINF3_Filter.CreateInstance(\"orvoaut.OrvoParams\")"},
        {L"orvoaut.OrvoParams", 8, "oINF4.CreateInstance(\"orvoaut.OrvoParams\")"},
        {L"orvoaut.OrvoParams", 9, "oINF4_Filter.CreateInstance(\"orvoaut.OrvoParams\")"},
        {L"orvoaut.OrvoCollection", 3, "oWRNArray.CreateInstance(\"orvoaut.OrvoCollection\")"},
        {L"orvoaut.OrvoParams", 10, "oWRN.CreateInstance(\"orvoaut.OrvoParams\")"},
    };
    // The count before any failure is the measure for the loop: whatever step fails, the objects
    // made up to then must be released again.
    const long paramsBefore = orvoaut::liveObjects("orvoaut.OrvoParams");
    for (const auto& step : steps) {
        // Removes the fault of the pass before, so that one creation fails in each pass.
        orvoaut::clearFaults();
        orvoaut::failNthCreation(step.progId, step.nth, E_OUTOFMEMORY);
        try {
            gateway.CreatePrivateTaskInfo_EVPNotifications(L"x");
            ADD_FAILURE() << step.expression;
        } catch (const E::InternalServerError& e) {
            // The error names the creation that failed, which tells apart steps that use the same
            // class.
            EXPECT_EQ(attribute<E::errinfo_ComExpression>(e), step.expression);
        }
        EXPECT_EQ(orvoaut::liveObjects("orvoaut.OrvoParams"), paramsBefore) << step.expression;
    }
}

TEST_F(Deployment, TheTaskCarriesItsItemsInOrderWithTheirTypes) {
    // Must exist before the deployment, as it is later searched for passwords in the log.
    quillon_test::TraceCapture trace;
    deploy({"host-a", "host-b"}, "2", {"ops\\installer", "other"}, {"Pw-first-1", "Pw-second-2", "Pw-unused-3"});
    const std::string id = deploymentId();
    IOrvoParamsPtr info = paramsIn(task(id), L"TASK_INFO_PARAMS");
    // The numbers are the variant types: 3 is VT_I4, 8 a string, 9 an object, 11 a boolean and 22
    // VT_INT. Both integer types occur, so reading the values below would not notice a mix-up that
    // this list does.
    const Strings expected = {
        "DisplayName:8",
        "TQTSK_RI_GROUP_TO_MOVE_HOST:3",
        "TQTSKDPL_PACKAGE_PRODUCT:22",
        "TQTSK_RI_CHECK_OS:11",
        "TQTSK_RI_USE_ZUDRIN:11",
        "TQTSK_RI_USE_SHARE:11",
        "UseGPO:11",
        "TQTSK_RU_FORCE_APPS_CLOSED:11",
        "TQTSK_RU_REBOOT_ASK_FOR_REBOOT:11",
        "TQTSK_RU_REBOOT_ASK_FOR_REBOOT_PERIOD:22",
        "TQTSK_RU_REBOOT_FORCE_REBOOT_PERIOD:22",
        "TQTSK_RU_REBOOT_IMMEDIATELY:11",
        "tqprts-TaskAccounts:9",
        "TQPRSS_EVPNotifications:9",
        "TQTSKDPL_PACKAGE_ZUDRIN:3",
        "HostList:9",  // added by the server
    };
    EXPECT_EQ(itemTypes(info), expected);
    EXPECT_EQ(int32_t(info->GetItem(L"TQTSK_RI_GROUP_TO_MOVE_HOST")), 1);
    EXPECT_EQ(int32_t(info->GetItem(L"TQTSKDPL_PACKAGE_PRODUCT")), 2);
    EXPECT_EQ(int32_t(info->GetItem(L"TQTSKDPL_PACKAGE_ZUDRIN")), 1);  // the agent's package goes along
    EXPECT_EQ(int32_t(info->GetItem(L"TQTSK_RU_REBOOT_ASK_FOR_REBOOT_PERIOD")), 10);
    EXPECT_TRUE(bool(info->GetItem(L"TQTSK_RU_REBOOT_ASK_FOR_REBOOT")));
    EXPECT_FALSE(bool(info->GetItem(L"UseGPO")));

    IOrvoCollectionPtr accounts(info->GetItem(L"tqprts-TaskAccounts"));
    ASSERT_EQ(accounts->GetCount(), 2);  // the third password has no user
    IOrvoParamsPtr account(accounts->GetItem(0));
    // 8209 is 0x2000 for an array plus 17 for unsigned bytes, so the password is stored as
    // protected bytes while the user name stays text.
    EXPECT_EQ(itemTypes(account), (Strings{"tqprts-TaskAccountUser:8", "tqprts-TaskAccountPassword:8209"}));
    EXPECT_EQ(_bstr_t(account->GetItem(L"tqprts-TaskAccountUser")).str(), "ops\\installer");
    IOrvoCollectionPtr hostList(info->GetItem(L"HostList"));
    ASSERT_EQ(hostList->GetCount(), 2);
    EXPECT_EQ(_bstr_t(IOrvoParamsPtr(hostList->GetItem(1))->GetItem(L"HostName")).str(), "host-b");

    // Started at once; the passwords are nowhere in the clear.
    EXPECT_GE(position("RunTask"), 0);
    // All passwords of this test begin with "Pw-", so one search covers them in the call
    // arguments, and likewise in the log and the saved task below.
    for (const auto& e : orvoaut::journal()) EXPECT_EQ(e.arguments.find("Pw-"), std::string::npos) << e.method;
    EXPECT_FALSE(trace.contains("Pw-")) << trace.joined();
    EXPECT_EQ(orvoaut::saveTypedJson(_variant_t(static_cast<IDispatch*>(task(id)))).find("Pw-"), std::string::npos);
    EXPECT_TRUE(trace.contains("CreateDeploymentTaskForHosts sPackageId =2"));
}

TEST_F(Deployment, AgentPackagesAndEmptyLists) {
    deploy({}, "1", {}, {});
    IOrvoParamsPtr info = paramsIn(task(deploymentId()), L"TASK_INFO_PARAMS");
    // VT_EMPTY means that the item is not there at all.
    EXPECT_EQ(info->GetItem(L"TQTSKDPL_PACKAGE_ZUDRIN").vt, VT_EMPTY);  // the agent package itself
    // Empty inputs still give collections, only without elements, so readers of the task need no
    // special case.
    EXPECT_EQ(IOrvoCollectionPtr(info->GetItem(L"tqprts-TaskAccounts"))->GetCount(), 0);
    EXPECT_EQ(IOrvoCollectionPtr(info->GetItem(L"HostList"))->GetCount(), 0);
}

TEST_F(Deployment, ANewCallReplacesTheTaskDeletingItRightBeforeTheCreation) {
    deploy({"host-a"}, "2", {}, {});
    const std::string first = deploymentId();
    // From here on the journal holds only the second deployment's calls, so the positions below
    // cannot come from the first one.
    orvoaut::clearJournal();
    deploy({"host-b"}, "2", {}, {});
    const std::string second = deploymentId();
    EXPECT_NE(first, second);
    // The id in the fragment makes sure that the old task is the one stopped and deleted.
    const long stopped = position("CancelTask", "id=" + first);
    const long deleted = position("DeleteTask", "id=" + first);
    const long created = position("CreateInstallTask");
    // The root group is looked up during the preparation. If that came after the stop, an error in
    // it would leave neither the old deployment nor a new one.
    EXPECT_LT(position("GetRootGroupId"), stopped);  // everything is prepared first
    EXPECT_LT(stopped, deleted);
    EXPECT_LT(deleted, created);
    // The old id must be unknown to the server, not merely hidden behind the new task of the same
    // name.
    EXPECT_EQ(raised([&] { task(first); }), orvoaut::ORVO_E_NOT_FOUND);
    // Exactly one deployment task remains.
    IOrvoCollectionPtr all = bound<IOrvoTasksPtr>("orvoaut.OrvoTasks", gateway.kept().gAdmServer)->GetGroupTasks(-1);
    int named = 0;
    for (LONG i = 0; i < all->GetCount(); ++i)
        named += _bstr_t(IOrvoParamsPtr(all->GetItem(i))->GetItem(L"DisplayName")).wstr() == kDeploymentName;
    EXPECT_EQ(named, 1);
}

TEST_F(Deployment, AFailedPreparationKeepsTheRunningDeployment) {
    // This deployment has to survive all three failed attempts below.
    deploy({"host-a"}, "2", {"user"}, {"Pw-1"});
    const std::string running = deploymentId();
    // Two users with one password are refused, whereas a surplus password is accepted and ignored.
    EXPECT_THROW(deploy({"host-b"}, "2", {"u1", "u2"}, {"Pw-1"}), E::InvalidRequestError);  // fewer passwords
    // The fault hits the first call only, so each attempt below fails at its own step: protecting
    // the password, then reading the package.
    orvoaut::failCall("orvoaut.OrvoTasks2", "ProtectPassword", 1, E_FAIL, L"no key");
    EXPECT_EQ(raised([&] { deploy({"host-b"}, "2", {"u1"}, {"Pw-1"}); }), E_FAIL);
    orvoaut::failCall("orvoaut.OrvoPackages", "GetPackageInfo", 1, E_FAIL, L"busy");
    EXPECT_EQ(raised([&] { deploy({"host-b"}, "2", {"u1"}, {"Pw-1"}); }), E_FAIL);
    // The same id proves that none of the attempts reached the deletion, which comes after the
    // whole preparation.
    EXPECT_EQ(deploymentId(), running);
    EXPECT_EQ(calls("CreateInstallTask").size(), 1u);  // only the first call created one
}

}  // namespace
