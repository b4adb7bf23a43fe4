/*
 * Runs the console client's policy profile commands against the test server and checks both their
 * answers and their lasting effect. The fixture logs in before each test and resets the test
 * support afterwards, so each test starts with policy 1 holding Executives, then Contractors. A
 * successful change answers only null, so the tests read the order or the profile back with a
 * second command to see what happened. Answers are compared as whole text where layout and member
 * order matter, and parsed where only single values do.
 */
#include "tests/console/commands/ConsoleFixture.h"

#include "frame/Error.h"
#include "orvoaut/testing/TestSupport.h"
#include "tests/support/TraceCapture.h"

#include <stdexcept>

namespace console_test {
namespace {

namespace E = cgictl::Error;

// Builds the complete expected answer of a changing command, head and indentation included. The
// action is inserted without escaping, so it must be a plain name.
std::string nullAnswer(const std::string& action) {
    return kJsonHead + "{\n    \"action\" : \"" + action + "\",\n    \"data\" : null\n}";
}

// Googletest builds a new fixture object for each TEST_F, so the login and the reset happen once
// per test. Without the reset, a profile renamed or added in one test could still be there in the
// next one.
class ProfileCommands : public ConsoleTest {
public:
    ProfileCommands() { login(); }
    ~ProfileCommands() override { orvoaut::resetTestSupport(); }

    // The profile names of policy 1 in priority order.
    std::vector<std::string> order() {
        // Reads through the same command that the first test pins down, so a break in
        // getPolicyProfilesPriorities also shows up in the tests that change profiles.
        const rapidjson::Document answer = parsedBody(run({{"action", "getPolicyProfilesPriorities"}, {"id", "1"}}));
        std::vector<std::string> names;
        // The names are copied into strings because the parsed document owns the text and is gone
        // when the method returns.
        for (const auto& name : answer["data"]["items"].GetArray()) names.emplace_back(name.GetString());
        return names;
    }
};

// The filter replaces the default one (groups only): a user of that server is listed too.
TEST_F(ProfileCommands, PrioritiesWithProfilesAndGroups) {
    // `items` carries the priority order and `info` holds the attributes under the same names. The
    // filter compares ul_nVServer with a number, yet the answer gives it as the string "1".
    EXPECT_EQ(run({{"action", "getPolicyProfilesPriorities"}, {"id", "1"}, {"filter", "(ul_nVServer = 1)"}}),
              kJsonHead +
                  "{\n"
                  "    \"action\" : \"getPolicyProfilesPriorities\",\n"
                  "    \"data\" : {\n"
                  "        \"items\" : [\n"
                  "            \"Executives\",\n"
                  "            \"Contractors\"\n"
                  "        ],\n"
                  "        \"info\" : {\n"
                  "            \"Executives\" : {\n"
                  "                \"TQPRF_ENABLED\" : true,\n"
                  "                \"TQPRF_DESCRIPTION\" : \"Devices of the management\"\n"
                  "            },\n"
                  "            \"Contractors\" : {\n"
                  "                \"TQPRF_ENABLED\" : false,\n"
                  "                \"TQPRF_DESCRIPTION\" : \"Devices of contractors\"\n"
                  "            }\n"
                  "        },\n"
                  "        \"groups\" : [\n"
                  "            {\n"
                  "                \"ul_binId\" : \"5A1C00000000400080000000000001F3\",\n"
                  "                \"ul_nVServer\" : \"1\",\n"
                  "                \"ul_wstrDisplayName\" : \"Branch phones\"\n"
                  "            },\n"
                  "            {\n"
                  "                \"ul_binId\" : \"5A1C0000000040008000000000000104\",\n"
                  "                \"ul_nVServer\" : \"1\",\n"
                  "                \"ul_wstrDisplayName\" : \"Dora Eck\"\n"
                  "            }\n"
                  "        ]\n"
                  "    }\n"
                  "}");
    // Without a filter every group of users (not single users) is listed.
    const rapidjson::Document all = parsedBody(run({{"action", "getPolicyProfilesPriorities"}, {"id", "1"}}));
    // The filtered answer above had two entries, one of them a single user. The default gives
    // three, so the filter does not merely narrow the default list.
    EXPECT_EQ(all["data"]["groups"].Size(), 3u);
}

// A policy without profiles has an empty order; one the server cannot read has none, which fails the
// answer before anything is written.
TEST_F(ProfileCommands, EmptyPrioritiesAgainstNoPriorities) {
    const rapidjson::Document none = parsedBody(run({{"action", "getPolicyProfilesPriorities"}, {"id", "2"}}));
    // The kind is checked apart from the size: null would be a different answer from an empty
    // list, and rapidjson's Empty() asserts on anything but an array.
    EXPECT_TRUE(none["data"]["items"].IsArray());
    EXPECT_TRUE(none["data"]["items"].Empty());
    // The groups do not depend on the policy having profiles: the count is the same as for policy
    // 1.
    EXPECT_EQ(none["data"]["groups"].Size(), 3u);

    expectRefused<std::runtime_error>(request({{"action", "getPolicyProfilesPriorities"}, {"id", "99"}}));
}

// The steps build on each other and cannot be reordered: Contractors is moved to the front,
// renamed to Partners, enabled under that name, and finally deleted under it.
TEST_F(ProfileCommands, ChangesAnswerNullAndTakeEffect) {
    EXPECT_EQ(run({{"action", "putPolicyProfilePriorities"},
                   {"id", "1"},
                   {"TBV_POLICY_PROF_NAMES", R"(["Contractors","Executives"])"}}),
              nullAnswer("putPolicyProfilePriorities"));
    // Policy 1 starts as Executives, Contractors, so this order can only come from the command
    // above.
    EXPECT_EQ(order(), (std::vector<std::string>{"Contractors", "Executives"}));

    EXPECT_EQ(run({{"action", "renamePolicyProfile"},
                   {"id", "1"},
                   {"TBV_POLICY_PROF_OLD_NAME", "Contractors"},
                   {"TBV_POLICY_PROF_NEW_NAME", "Partners"}}),
              nullAnswer("renamePolicyProfile"));
    // A rename keeps the profile's place: Partners stands first, where Contractors stood.
    EXPECT_EQ(order(), (std::vector<std::string>{"Partners", "Executives"}));

    // Only TQPRF_ENABLED is sent. The read below shows it turned from false to true while the
    // description stayed, so an update merges into the attributes and does not replace them.
    EXPECT_EQ(run({{"action", "updatePolicyProfilePriorities"},
                   {"id", "1"},
                   {"TBV_POLICY_PROF_NAME", "Partners"},
                   {"TBV_POLICY_PROF_ATTRS", R"({"TQPRF_ENABLED":true})"}}),
              nullAnswer("updatePolicyProfilePriorities"));
    EXPECT_EQ(run({{"action", "getPolicyProfile"}, {"id", "1"}, {"TBV_POLICY_PROF_NAME", "Partners"}}),
              kJsonHead +
                  "{\n"
                  "    \"action\" : \"getPolicyProfile\",\n"
                  "    \"data\" : {\n"
                  "        \"TQPRF_ENABLED\" : true,\n"
                  "        \"TQPRF_DESCRIPTION\" : \"Devices of contractors\"\n"
                  "    }\n"
                  "}");

    EXPECT_EQ(run({{"action", "addPolicyProfile"},
                   {"id", "1"},
                   {"TBV_POLICY_PROF_NAME", "Guests"},
                   {"TBV_POLICY_PROF_ATTRS", R"({"TQPRF_ENABLED":false})"},
                   {"PROFILE_DATA", R"({"TQPRSS_Mnd":false,"TQPRSS_Val":{}})"}}),
              nullAnswer("addPolicyProfile"));
    // An added profile goes to the end of the priority order.
    EXPECT_EQ(order(), (std::vector<std::string>{"Partners", "Executives", "Guests"}));

    EXPECT_EQ(run({{"action", "deletePolicyProfile"}, {"id", "1"}, {"TBV_POLICY_PROF_NAME", "Partners"}}),
              nullAnswer("deletePolicyProfile"));
    // Deleting the first profile moves the others up without changing their order among
    // themselves.
    EXPECT_EQ(order(), (std::vector<std::string>{"Executives", "Guests"}));
}

// A change the server refuses, or whose JSON is not of the kind asked for, is an error and changes nothing.
TEST_F(ProfileCommands, RefusedChangesAreErrors) {
    // In turn: a new name already taken, an unknown old name, an unknown profile to delete, an
    // object where a list of names is wanted, a list where attributes are wanted, and profile data
    // that is not JSON. The required parameters are present in each, so the refusal comes from the
    // value.
    const Params refused[] = {
        {{"action", "renamePolicyProfile"},
         {"id", "1"},
         {"TBV_POLICY_PROF_OLD_NAME", "Contractors"},
         {"TBV_POLICY_PROF_NEW_NAME", "Executives"}},
        {{"action", "renamePolicyProfile"},
         {"id", "1"},
         {"TBV_POLICY_PROF_OLD_NAME", "Nobody"},
         {"TBV_POLICY_PROF_NEW_NAME", "Somebody"}},
        {{"action", "deletePolicyProfile"}, {"id", "1"}, {"TBV_POLICY_PROF_NAME", "Nobody"}},
        {{"action", "putPolicyProfilePriorities"}, {"id", "1"}, {"TBV_POLICY_PROF_NAMES", R"({"a":1})"}},
        {{"action", "updatePolicyProfilePriorities"},
         {"id", "1"},
         {"TBV_POLICY_PROF_NAME", "Executives"},
         {"TBV_POLICY_PROF_ATTRS", "[true]"}},
        {{"action", "addPolicyProfile"},
         {"id", "1"},
         {"TBV_POLICY_PROF_NAME", "Guests"},
         {"TBV_POLICY_PROF_ATTRS", "{}"},
         {"PROFILE_DATA", "not json"}},
    };
    for (const Params& params : refused) {
        cgictl::CGI r = request(params);
        std::ostringstream out;
        // The cases fail for different reasons, so no single exception type is expected; the
        // action is printed to tell which case broke.
        EXPECT_ANY_THROW(client->executeCommand(r, out)) << r.getParam("action");
        // Nothing may be written before the failure, not even the head, or an error answer would
        // follow half of a normal one.
        EXPECT_EQ(out.str(), "") << r.getParam("action");
    }
    // One look at the order covers the refused renames, the deletion, the new order and the
    // addition: Guests must be missing too, although only its data was bad.
    EXPECT_EQ(order(), (std::vector<std::string>{"Executives", "Contractors"}));
    // The order says nothing about attributes. Had the refused list [true] been stored like an
    // object, its element could have become a member named by its index, "0".
    EXPECT_FALSE(
        parsedBody(run({{"action", "getPolicyProfile"}, {"id", "1"}, {"TBV_POLICY_PROF_NAME", "Executives"}}))["data"]
            .HasMember("0"));
}

TEST_F(ProfileCommands, RequiredParameters) {
    // Without an install path the profile is added; without its data it is not.
    run({{"action", "addPolicyProfile"},
         {"id", "1"},
         {"TBV_POLICY_PROF_NAME", "Guests"},
         {"TBV_POLICY_PROF_ATTRS", "{}"},
         {"PROFILE_DATA", "{}"}});
    // The same request as above apart from the name, but without PROFILE_DATA. The order below
    // then shows Guests and not Others.
    expectRefused<E::InvalidRequestError>(request({{"action", "addPolicyProfile"},
                                                   {"id", "1"},
                                                   {"TBV_POLICY_PROF_NAME", "Others"},
                                                   {"TBV_POLICY_PROF_ATTRS", "{}"}}));
    EXPECT_EQ(order(), (std::vector<std::string>{"Executives", "Contractors", "Guests"}));
    // The policy name is only echoed, but required.
    expectRefused<E::InvalidRequestError>(request({{"action", "getPolicyProfileSettings"},
                                                   {"id", "1"},
                                                   {"TQPOL_PRODUCT", "TQUMDM_PRODUCT"},
                                                   {"TQPOL_VERSION", "1.0"},
                                                   {"TBV_POLICY_STR_NAME", "Executives"}}));
}

// Sends two requests: one for a policy with nothing to read, which must still give the editor a
// usable answer, and one for a profile that exists.
TEST_F(ProfileCommands, SettingsOfAProfileForItsEditor) {
    const rapidjson::Document answer = parsedBody(run({{"action", "getPolicyProfileSettings"},
                                                       {"id", "-4"},
                                                       {"TQPOL_DN", "iOS devices"},
                                                       {"TQPOL_PRODUCT", "TQUMDM_PRODUCT"},
                                                       {"TQPOL_VERSION", "1.0"},
                                                       {"TBV_POLICY_STR_NAME", "Executives"},
                                                       {"filter", "(ul_nVServer = 1)"}}));
    // Policy -4 is read as policy 0, which has no profiles: nothing read, but the echo and the groups.
    const auto& data = answer["data"];
    EXPECT_TRUE(data["settings"].IsNull());
    EXPECT_TRUE(data["info"].IsNull());
    // The filter applies here as it does to the priorities: two entries instead of the default
    // three.
    EXPECT_EQ(data["groups"].Size(), 2u);
    // The echoed id is the one actually read, "0" and not the requested "-4", and it is a string.
    EXPECT_STREQ(data["general"]["id"].GetString(), "0");

    // The raw text is kept next to the parsed document because one check below searches the whole
    // answer.
    const std::string text = run({{"action", "getPolicyProfileSettings"},
                                  {"id", "1"},
                                  {"TQPOL_DN", "iOS devices"},
                                  {"TQPOL_PRODUCT", "TQUMDM_PRODUCT"},
                                  {"TQPOL_VERSION", "1.0"},
                                  {"TBV_POLICY_STR_NAME", "Executives"}});
    const rapidjson::Document one = parsedBody(text);
    // The sections with their contents, not only their names.
    const auto& settings = one["data"]["settings"];
    // This must stop the test: indexing something that is not an array would trip a rapidjson
    // assertion on the next line.
    ASSERT_TRUE(settings.IsArray());
    // Each step goes one level down: the first element is an object keyed by section name, and the
    // section holds its contents under TQPRSS_Val.
    EXPECT_TRUE(settings[0][".MainSection"]["TQPRSS_Val"].HasMember("iOS"));
    // Searched in the text so the check does not depend on how deep the setting is nested; the
    // quotes keep longer names from matching.
    EXPECT_NE(text.find("\"minLength\""), std::string::npos);
    EXPECT_STREQ(one["data"]["info"]["TQPRF_DESCRIPTION"].GetString(), "Devices of the management");
    std::string general;
    // Joining the members into one string checks names, values, order and number at once: a
    // further member, or one out of place, changes the text.
    for (const auto& member : one["data"]["general"].GetObject())
        general += std::string(member.name.GetString()) + "=" + member.value.GetString() + " ";
    EXPECT_EQ(
        general,
        "TBV_POLICY_STR_NAME=Executives TQPOL_DN=iOS devices TQPOL_PRODUCT=TQUMDM_PRODUCT TQPOL_VERSION=1.0 id=1 ");
}

// A profile's contents may hold passwords: the added data never reaches the trace.
TEST_F(ProfileCommands, ProfileDataNeverTraced) {
    // The capture has to exist before the command runs, and it asks for Debug level explicitly.
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    run({{"action", "addPolicyProfile"},
         {"id", "1"},
         {"TBV_POLICY_PROF_NAME", "Wifi"},
         {"TBV_POLICY_PROF_ATTRS", "{}"},
         {"INSTALL_PATH", "/opt/q"},
         {"PROFILE_DATA", R"({"TQPRSS_Mnd":false,"TQPRSS_Val":{"wifiPassword":"Sw0rdfish"}})"}});
    // The password sits inside the nested TQPRSS_Val, so this also fails if only a part of the
    // profile data is traced.
    EXPECT_FALSE(trace.contains("Sw0rdfish"));
    // Proves that the call was traced at all; without this the check above would also pass on an
    // empty trace. The other arguments appear in clear and only the data is replaced.
    EXPECT_TRUE(
        trace.contains("Calling orvoaut.AddPolicyProfile with id <1>, name <Wifi>, attributesToUpdate <{}>, "
                       "install path: </opt/q>,>, profile data: <<hidden>>."));
}

}  // namespace
}  // namespace console_test
