/*
 * Runs the policy commands and checks what they answer as well as which calls reached the server.
 * The fixture logs in, then switches on and empties the journal, so that it holds just the calls a
 * test causes itself. Since the writing commands answer with little or no data, their effect is
 * read back with a second command or looked up in the journal. The fixture resets the shared test
 * support after each test.
 */
#include "tests/console/commands/ConsoleFixture.h"

#include "frame/Error.h"
#include "orvoaut/testing/TestSupport.h"

#include <boost/lexical_cast.hpp>

namespace console_test {
namespace {

namespace E = cgictl::Error;

// Begins with the quote that closes the action's name, so it is appended directly to a text such
// as "action" : "setPolicyData. The answer says that the command ran, not what it changed.
const std::string kEmptyData = "\",\n    \"data\" : [\n    ]\n}";

class PolicyCommands : public ConsoleTest {
public:
    PolicyCommands() {
        login();
        orvoaut::enableJournal(true);
        // Must follow the login, whose own server calls would otherwise be counted as the test's.
        orvoaut::clearJournal();
    }
    ~PolicyCommands() override { orvoaut::resetTestSupport(); }

    // Reads a policy the way the editor does. Product and version choose the settings section;
    // empty ones are enough when a test needs just the general data.
    rapidjson::Document policyData(const char* id, const char* product, const char* version) {
        return parsedBody(
            run({{"action", "getPolicyData"}, {"id", id}, {"TQPOL_PRODUCT", product}, {"TQPOL_VERSION", version}}));
    }
    // The error a request ends with; what it wrote before is expected to be nothing.
    static size_t journalSize() { return orvoaut::journal().size(); }
    // The arguments of the journalled calls of `method`.
    static std::vector<std::string> calls(const std::string& method) {
        // Keeps the order of the journal, one entry per call, so comparing with a list of one
        // element also proves that there was no second call.
        std::vector<std::string> found;
        for (const auto& entry : orvoaut::journal())
            if (entry.method == method) found.push_back(entry.arguments);
        return found;
    }
};

// Another product than the mobile ones: the main section of its own (none here), no mobile members,
// the general data and the id as a number, byte for byte.
TEST_F(PolicyCommands, PolicyDataOfAnotherProduct) {
    // Compared as text because types matter here: ids are numbers and dates are strings. The
    // sections without data are still present, as null.
    EXPECT_EQ(run({{"action", "getPolicyData"}, {"id", "4"}, {"TQPOL_PRODUCT", "TEP"}, {"TQPOL_VERSION", "1.0.0.0"}}),
              kJsonHead +
                  "{\n"
                  "    \"action\" : \"getPolicyData\",\n"
                  "    \"data\" : {\n"
                  "        \"settings\" : null,\n"
                  "        \"events\" : null,\n"
                  "        \"advanced\" : null,\n"
                  "        \"license\" : null,\n"
                  "        \"general\" : {\n"
                  "            \"TQPOL_ID\" : 4,\n"
                  "            \"TQPOL_DN\" : \"Endpoint tasks\",\n"
                  "            \"TQPOL_PRODUCT\" : \"TEP\",\n"
                  "            \"TQPOL_VERSION\" : \"1.0.0.0\",\n"
                  "            \"TQPOL_CREATED\" : \"1770710400\",\n"
                  "            \"TQPOL_MODIFIED\" : \"1772368200\",\n"
                  "            \"TQPOL_GROUP_ID\" : 2,\n"
                  "            \"TQPOL_ACTIVE\" : true,\n"
                  "            \"TQPOL_ROAMING\" : false,\n"
                  "            \"TQPOL_ACCEPT_PARENT\" : true,\n"
                  "            \"TQPOL_FORCE_DISTRIB2CHILDREN\" : false,\n"
                  "            \"TQPOL_FORCED\" : false\n"
                  "        },\n"
                  "        \"policyID\" : 4\n"
                  "    }\n"
                  "}");
}

TEST_F(PolicyCommands, MobilePolicyDataHasItsEventsPackagesAndLicences) {
    const rapidjson::Document data = policyData("3", "TQMOBILE", "9.1.0.0");
    const auto& d = data["data"];
    // Joins the member names in the order they were written, which RapidJSON keeps, so a missing,
    // extra or moved member changes the text.
    std::string names;
    for (const auto& member : d.GetObject()) names += std::string(member.name.GetString()) + " ";
    EXPECT_EQ(names, "settings events advanced license general policyID ");
    EXPECT_TRUE(d["settings"]["TQPRSS_Val"].HasMember("iOS"));
    EXPECT_TRUE(d["events"].HasMember("ERR"));
    // Must be an assertion that stops the test, since Empty() may be called on arrays only.
    ASSERT_TRUE(d["advanced"].IsArray());
    EXPECT_FALSE(d["advanced"].Empty());
    EXPECT_TRUE(d["license"].IsArray());
    EXPECT_TRUE(d["policyID"].IsInt());
}

// The device-management section: the stored one, else null once while the default is stored, then
// that default. A stored section is never replaced by the default.
TEST_F(PolicyCommands, DeviceManagementSectionOnlyWhereMissing) {
    // Read twice: the second answer shows that the first read did not put the default in place of
    // the stored section.
    const rapidjson::Document stored = policyData("1", "TQUMDM_PRODUCT", "1.0");
    EXPECT_TRUE(stored["data"]["settings"]["TQPRSS_Val"].HasMember("iOS"));
    EXPECT_TRUE(policyData("1", "TQUMDM_PRODUCT", "1.0")["data"]["settings"]["TQPRSS_Val"].HasMember("iOS"));

    // This read changes the server: it answers null and stores the default, which the next read
    // then finds. The order of the two reads is what is tested.
    EXPECT_TRUE(policyData("2", "TQUMDM_PRODUCT", "1.0")["data"]["settings"].IsNull());
    const rapidjson::Document filled = policyData("2", "TQUMDM_PRODUCT", "1.0");
    const auto& settings = filled["data"]["settings"];
    ASSERT_TRUE(settings.IsObject());
    // The default is not mandatory and holds no values, so it can be told from the stored section
    // of policy 1, which has iOS settings.
    EXPECT_FALSE(settings["TQPRSS_Mnd"].GetBool());
    EXPECT_TRUE(settings["TQPRSS_Val"].ObjectEmpty());
}

TEST_F(PolicyCommands, NegativeIdsReadPolicyZeroButAreDeletedAsGiven) {
    // Neither policy exists: the server's refusal names the id asked for.
    EXPECT_ANY_THROW(run({{"action", "getPolicyData"}, {"id", "-3"}, {"TQPOL_PRODUCT", "TEP"}}));
    EXPECT_ANY_THROW(run({{"action", "deletePolicy"}, {"id", "-3"}}));
    // Reading turns -3 into 0, while deleting passes -3 on unchanged. Both commands throw, so the
    // journal is the only place where this difference shows.
    EXPECT_EQ(calls("GetPolicySettings"), std::vector<std::string>{"id=0"});
    EXPECT_EQ(calls("DeletePolicy"), std::vector<std::string>{"id=-3"});
    // An id that is no number fails in its conversion and surfaces as Boost's own exception, not
    // as one of the gateway's request errors.
    expectRefused<boost::bad_lexical_cast>(request({{"action", "getPolicyData"}, {"id", "x"}}));
}

TEST_F(PolicyCommands, SavingWritesWhatWasSent) {
    const std::string settings = R"({"TQPRSS_Mnd":true,"TQPRSS_Val":{"iOS":{}}})";
    EXPECT_EQ(run({{"action", "setPolicyData"},
                   {"id", "1"},
                   {"TQPOL_PRODUCT", "TQUMDM_PRODUCT"},
                   {"TQPOL_VERSION", "1.0"},
                   {"settings", settings},
                   {"general", R"({"TQPOL_DN":"Renamed"})"}}),
              kJsonHead + "{\n    \"action\" : \"setPolicyData" + kEmptyData);
    // Both parts are read back, because settings and general data arrive as separate texts and
    // either could be lost on its own.
    const rapidjson::Document saved = policyData("1", "TQUMDM_PRODUCT", "1.0");
    EXPECT_TRUE(saved["data"]["settings"]["TQPRSS_Mnd"].GetBool());
    EXPECT_STREQ(saved["data"]["general"]["TQPOL_DN"].GetString(), "Renamed");

    // Nothing to write: no server call at all.
    orvoaut::clearJournal();
    // With neither settings nor general data the answer is the same as after a real save, so only
    // the empty journal tells the two apart.
    EXPECT_EQ(run({{"action", "setPolicyData"}, {"id", "1"}, {"TQPOL_PRODUCT", "TQUMDM_PRODUCT"}}),
              kJsonHead + "{\n    \"action\" : \"setPolicyData" + kEmptyData);
    EXPECT_EQ(journalSize(), 0u);
}

// With a profile name only the profile is written, whatever else the request holds.
TEST_F(PolicyCommands, ProfileNameWritesOnlyTheProfile) {
    // The settings would make the policy's section mandatory if they reached it. The profile's
    // name goes by TBV_POLICY_STR_NAME here but by TBV_POLICY_PROF_NAME in getPolicyProfile below.
    run({{"action", "setPolicyData"},
         {"id", "1"},
         {"TQPOL_PRODUCT", "TQUMDM_PRODUCT"},
         {"TQPOL_VERSION", "1.0"},
         {"settings", R"({"TQPRSS_Mnd":true,"TQPRSS_Val":{}})"},
         {"general", R"({"TQPRF_DESCRIPTION":"changed"})"},
         {"TBV_POLICY_STR_NAME", "Executives"}});
    const rapidjson::Document policy = policyData("1", "TQUMDM_PRODUCT", "1.0");
    // Still not mandatory and still under its old name: nothing of the request has reached the
    // policy.
    EXPECT_FALSE(policy["data"]["settings"]["TQPRSS_Mnd"].GetBool());
    EXPECT_STREQ(policy["data"]["general"]["TQPOL_DN"].GetString(), "iOS devices");
    const rapidjson::Document profile =
        parsedBody(run({{"action", "getPolicyProfile"}, {"id", "1"}, {"TBV_POLICY_PROF_NAME", "Executives"}}));
    EXPECT_STREQ(profile["data"]["TQPRF_DESCRIPTION"].GetString(), "changed");
}

// A text that is no JSON object is refused before anything is written, also when the other one is good.
TEST_F(PolicyCommands, BadJsonChangesNothing) {
    // In turn: good settings with a broken general text, an array where an object is needed, an
    // object that is never closed, and a JSON string as the general text of a profile. In three of
    // them one text is good and would be written if the two were not checked together first.
    const struct {
        const char* settings;
        const char* general;
        const char* profile;
    } cases[] = {
        {R"({"TQPRSS_Mnd":true,"TQPRSS_Val":{}})", "not json", ""},
        {"[1,2]", R"({"TQPOL_DN":"Renamed"})", ""},
        {R"({"TQPRSS_Mnd":true)", "", ""},
        {R"({"TQPRSS_Mnd":true,"TQPRSS_Val":{}})", "\"text\"", "Contractors"},
    };
    for (const auto& c : cases) {
        expectRefused<E::InvalidRequestError>(request({{"action", "setPolicyData"},
                                                       {"id", "1"},
                                                       {"TQPOL_PRODUCT", "TQUMDM_PRODUCT"},
                                                       {"TQPOL_VERSION", "1.0"},
                                                       {"settings", c.settings},
                                                       {"general", c.general},
                                                       {"TBV_POLICY_STR_NAME", c.profile}}));
    }
    // A single look after all the cases is enough: the first would have made the section mandatory
    // and the second would have renamed the policy.
    const rapidjson::Document policy = policyData("1", "TQUMDM_PRODUCT", "1.0");
    EXPECT_FALSE(policy["data"]["settings"]["TQPRSS_Mnd"].GetBool());
    EXPECT_STREQ(policy["data"]["general"]["TQPOL_DN"].GetString(), "iOS devices");
}

// The endpoint product saves its task-policy section, which the editor does not read back.
TEST_F(PolicyCommands, EndpointSettingsGoToTheTaskPolicySection) {
    run({{"action", "setPolicyData"},
         {"id", "4"},
         {"TQPOL_PRODUCT", "TEP"},
         {"TQPOL_VERSION", "1.0.0.0"},
         {"settings", R"({"TQPRSS_Mnd":true,"TQPRSS_Val":{}})"}});
    // getPolicyData does not return this section, so the journal is the only witness that it was
    // sent. The section's name appears in the arguments of some call, whichever method that is.
    bool taskSection = false;
    for (const auto& entry : orvoaut::journal())
        taskSection |= entry.arguments.find("TQPRSS_TASKS_POLICY") != std::string::npos;
    EXPECT_TRUE(taskSection);
    // The editor still gets null after the save, so an empty answer here does not mean that
    // nothing is stored.
    EXPECT_TRUE(policyData("4", "TEP", "1.0.0.0")["data"]["settings"].IsNull());
}

TEST_F(PolicyCommands, StatusAnswersWhetherTheServerTookIt) {
    // isSet tells whether the status was accepted, not what it is: 0 switches the policy off and
    // still answers 1. The values 7 and -1 are turned down and leave the policy as it was. The
    // order matters, since both expect the inactive state that the case with 0 left behind.
    const struct {
        const char* status;
        const char* isSet;
        bool active;
    } cases[] = {{"1", "1", true}, {"0", "1", false}, {"7", "0", false}, {"-1", "0", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(run({{"action", "setPolicyStatus"}, {"id", "2"}, {"status", c.status}}),
                  kJsonHead + "{\n    \"action\" : \"setPolicyStatus\",\n    \"data\" : {\n        \"isSet\" : \"" +
                      c.isSet + "\"\n    }\n}")
            << c.status;
        EXPECT_EQ(policyData("2", "", "")["data"]["general"]["TQPOL_ACTIVE"].GetBool(), c.active) << c.status;
    }
}

TEST_F(PolicyCommands, AddedPolicyIsListedButItsIdNotAnswered) {
    // Without TQPOL_PRODUCT the request is refused, and the journal shows that no policy was added
    // before the refusal.
    expectRefused<E::InvalidRequestError>(request(
        {{"action", "addPolicy"}, {"id", "4"}, {"TQPOL_VERSION", "1"}, {"TQPOL_DN", "n"}, {"INSTALL_PATH", "/"}}));
    EXPECT_TRUE(calls("AddPolicy").empty());

    // The answer does not give the new policy's id. The id sent here is that of the group, as in
    // getPolicies below.
    EXPECT_EQ(run({{"action", "addPolicy"},
                   {"id", "4"},
                   {"TQPOL_PRODUCT", "1200"},
                   {"TQPOL_VERSION", "11.0.1.90"},
                   {"TQPOL_DN", "Servers"},
                   {"INSTALL_PATH", "/nonexistent"}}),
              kJsonHead + "{\n    \"action\" : \"addPolicy" + kEmptyData);
    // Listing the group is therefore the way to find the new policy. It stands second, behind the
    // one the group already had.
    const rapidjson::Document listed = parsedBody(run({{"action", "getPolicies"}, {"id", "4"}}));
    EXPECT_STREQ(listed["data"]["count"].GetString(), "2");
    EXPECT_STREQ(listed["data"]["items"][1]["TQPOL_DN"].GetString(), "Servers");

    // In the list TQPOL_ID is a string and can be sent back as it is, while getPolicyData gives it
    // as a number.
    EXPECT_EQ(run({{"action", "deletePolicy"}, {"id", listed["data"]["items"][1]["TQPOL_ID"].GetString()}}),
              kJsonHead + "{\n    \"action\" : \"deletePolicy" + kEmptyData);
    // Back to one policy, so the deletion took the added one.
    EXPECT_STREQ(parsedBody(run({{"action", "getPolicies"}, {"id", "4"}}))["data"]["count"].GetString(), "1");
}

TEST_F(PolicyCommands, GroupWithoutPoliciesHasNoItems) {
    // The count is a string even when it is 0, and items is left out instead of being an empty
    // array, so a reader must check for the member first.
    EXPECT_EQ(
        run({{"action", "getPolicies"}, {"id", "3"}}),
        kJsonHead + "{\n    \"action\" : \"getPolicies\",\n    \"data\" : {\n        \"count\" : \"0\"\n    }\n}");
}

}  // namespace
}  // namespace console_test
