/*
 * Runs the gateway's policy profile operations against a simulated administration server and
 * checks the JSON written, the calls that reach the server and the state left there. The fixture's
 * helpers read that state over the COM interface, not through the gateway, so a broken reader
 * can't hide a broken change. Failures are armed for a single server call: readers answer them
 * with empty output and a trace line, changes with an exception. Tables whose rows change data
 * reload it and clear the call journal before every row, so rows don't depend on each other.
 */
#include <functional>
#include <sstream>

#include "GatewayFixture.h"
#include "convert/BVComToJSON.h"
#include "orvoaut/api/IOrvoPolicyProfiles.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace E = cgictl::Error;

const std::string kExecutives = R"({"TQPRF_ENABLED":true,"TQPRF_DESCRIPTION":"Devices of the management"})";
const std::string kContractors = R"({"TQPRF_ENABLED":false,"TQPRF_DESCRIPTION":"Devices of contractors"})";
const std::string kExecutivesSection =
    R"({".MainSection":{"TQPRSS_Mnd":false,"TQPRSS_Val":{"iOS":{"TQPRSS_Mnd":false,"TQPRSS_Val":{"Passcode":{)"
    R"("TQPRSS_Mnd":false,"TQPRSS_Val":[{"TQPRSS_Mnd":false,"TQPRSS_Val":{"PayloadType":{"TQPRSS_Mnd":false,)"
    R"("TQPRSS_Val":"com.apple.mobiledevice.passwordpolicy"},"PayloadIdentifier":{"TQPRSS_Mnd":false,)"
    R"("TQPRSS_Val":"tq.umdmp.com.apple.mobiledevice.passwordpolicy.UGFzc2NvZGU="},)"
    R"("forcePIN":{"TQPRSS_Mnd":true,"TQPRSS_Val":true},"minLength":{"TQPRSS_Mnd":true,"TQPRSS_Val":8}}}],)"
    R"("TQPRSS_ValConcatArray":true}}}}}})";

class PolicyProfiles : public gateway_test::ConnectedGatewayTest {
protected:
    // Built on the server object the gateway itself keeps, so a test reads and changes the same
    // data that the gateway's calls work on.
    IOrvoPolicyProfilesPtr profiles() {
        return bound<IOrvoPolicyProfilesPtr>("orvoaut.OrvoPolicyProfiles", gateway.kept().gAdmServer);
    }
    // The policy's profile names in priority order, as JSON.
    std::string order(LONG policyId = 1) {
        std::ostringstream out;
        bvclient::collectionToJSON(out, profiles()->GetPriorities(policyId));
        return out.str();
    }
    // Takes a wide name because it goes straight to the COM interface, which makes it an
    // independent check of how the gateway converts non-ASCII names.
    std::string attributes(const wchar_t* name, LONG policyId = 1) {
        std::ostringstream out;
        bvclient::parametersToJSON(out, profiles()->GetProfile(policyId, name));
        return out.str();
    }
    std::string sections(const wchar_t* name, LONG policyId = 1) {
        std::ostringstream out;
        bvclient::sectionDescriptorsToJSON(out, profiles()->GetProfileSettings(policyId, name));
        return out.str();
    }
    // The next call of the method fails and the one after it works again, as the repeated delete
    // in RenameAndDelete relies on. Arm it right before the call under test: a helper such as
    // order() would use up a fault on the same method.
    static void refuseNext(const char* method) {
        orvoaut::failCall("orvoaut.OrvoPolicyProfiles", method, 1, E_ACCESSDENIED, L"refused");
    }
};

// ---- Readers ----

TEST_F(PolicyProfiles, ReadersWriteOneValueOrNothing) {
    using Reader = std::function<void(gateway_test::Gateway&, std::ostream&)>;
    struct {
        const char* operation;
        const char* method;
        Reader read;
        std::string text;
    } const cases[] = {
        {"GetPolicyProfilesPriorities", "GetPriorities",
         [](gateway_test::Gateway& g, std::ostream& o) { g.GetPolicyProfilesPriorities(o, 1, "0"); },
         R"(["Executives","Contractors"])"},
        {"GetPolicyProfilesEnums", "EnumProfiles",
         [](gateway_test::Gateway& g, std::ostream& o) { g.GetPolicyProfilesEnums(o, 1, "0"); },
         R"({"Executives":)" + kExecutives + R"(,"Contractors":)" + kContractors + "}"},
        {"GetPolicyProfile", "GetProfile",
         [](gateway_test::Gateway& g, std::ostream& o) { g.GetPolicyProfile(o, 1, "Contractors", "0"); }, kContractors},
        {"GetPolicyProfileSettings", "GetProfileSettings",
         [](gateway_test::Gateway& g, std::ostream& o) { g.GetPolicyProfileSettings(o, 1, "Executives", "0"); },
         "[" + kExecutivesSection + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        std::ostringstream out;
        c.read(gateway, out);
        EXPECT_EQ(out.str(), c.text);

        refuseNext(c.method);
        quillon_test::TraceCapture trace;
        std::ostringstream refused;
        // A reader keeps the COM error to itself: an exception here would fail the test. The
        // caller sees only empty output, which differs from the [] or {} of an empty list.
        c.read(gateway, refused);
        EXPECT_EQ(refused.str(), "");
        // The leading "] " ties the operation name to the start of the message, behind the trace
        // prefix, so a longer name that merely ends the same way can't match.
        EXPECT_TRUE(trace.contains(std::string("] ") + c.operation + " nPolicyID = 1 - error!!!")) << trace.joined();
    }
}

// Empty and missing are told apart by the text: policy 2 exists without profiles and gives [] or
// {}, Contractors exists without sections and gives [], while an unknown profile or policy is an
// error and gives no text.
TEST_F(PolicyProfiles, EmptyAndMissingThings) {
    std::ostringstream priorities, list, missing, none, unknownPolicy;
    gateway.GetPolicyProfilesPriorities(priorities, 2, "0");
    EXPECT_EQ(priorities.str(), "[]");
    gateway.GetPolicyProfilesEnums(list, 2, "0");
    EXPECT_EQ(list.str(), "{}");
    gateway.GetPolicyProfile(missing, 1, "Nobody", "0");
    EXPECT_EQ(missing.str(), "");
    gateway.GetPolicyProfileSettings(none, 1, "Contractors", "0");
    EXPECT_EQ(none.str(), "[]");
    gateway.GetPolicyProfilesEnums(unknownPolicy, 77, "0");
    EXPECT_EQ(unknownPolicy.str(), "");
}

TEST_F(PolicyProfiles, SectionsWithTheirContentsInStorageOrder) {
    IOrvoSettingsStoragePtr storage = profiles()->GetProfileSettings(1, L"Executives");
    // Added without going through the gateway. Though it has no contents, the section must still
    // be listed, and after the one that was there first.
    storage->CreateSection(L"TQMOBILE", L"9.1.0.0", L"Extra");
    std::ostringstream out;
    gateway.GetPolicyProfileSettings(out, 1, "Executives", "0");
    EXPECT_EQ(out.str(), "[" + kExecutivesSection + R"(,{"Extra":{}}])");
}

TEST_F(PolicyProfiles, AVirtualServersKeyStillUsesTheMainServer) {
    std::vector<iBVData> rows;
    gateway.GetVServers(&rows, -1);
    // Drops what GetVServers caused, so at(0) below is the first call made by the profile
    // operations.
    orvoaut::clearJournal();
    std::ostringstream out;
    gateway.GetPolicyProfilesPriorities(out, 1, "2:1:2");
    EXPECT_EQ(out.str(), R"(["Executives","Contractors"])");
    gateway.DeletePolicyProfile(out, 1, "Contractors", "2:1:2");
    EXPECT_EQ(calls("GetPriorities").at(0).server, "main");
    EXPECT_EQ(calls("DeleteProfile").at(0).server, "main");
    EXPECT_EQ(order(), R"(["Executives"])");
}

// ---- Changes ----

TEST_F(PolicyProfiles, PutPriorities) {
    // A new order must name each profile of the policy exactly once. Missing, extra and repeated
    // names come back as a COM error, broken JSON or an object as InvalidRequestError, and in both
    // cases the old order stays.
    struct {
        const char* names;
        HRESULT fault;
        const char* error;  // "com", "request" or nullptr
        const char* after;
    } const cases[] = {
        {R"(["Contractors","Executives"])", S_OK, nullptr, R"(["Contractors","Executives"])"},
        {R"(["Contractors","Executives"])", E_ACCESSDENIED, "com", R"(["Executives","Contractors"])"},
        {R"(["Executives"])", S_OK, "com", R"(["Executives","Contractors"])"},                         // missing
        {R"(["Executives","Contractors","Others"])", S_OK, "com", R"(["Executives","Contractors"])"},  // extra
        {R"(["Executives","Executives"])", S_OK, "com", R"(["Executives","Contractors"])"},            // repeated
        {"", S_OK, "com", R"(["Executives","Contractors"])"},  // an empty order names none of them
        {R"(["Executives",)", S_OK, "request", R"(["Executives","Contractors"])"},
        {R"({"a":1})", S_OK, "request", R"(["Executives","Contractors"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        // The first row really swaps the order; without the reload the second would find
        // Contractors in front and fail its check.
        orvoaut::reloadServerData();
        orvoaut::clearJournal();
        if (c.fault != S_OK) refuseNext("PutPriorities");
        quillon_test::TraceCapture trace;
        std::ostringstream out;
        auto put = [&] { gateway.PutPolicyProfilesPriorities(out, 1, c.names, "0"); };
        if (!c.error) {
            put();
        } else if (std::string(c.error) == "com") {
            EXPECT_NE(raised(put), S_OK);
        } else {
            EXPECT_THROW(put(), E::InvalidRequestError);
            EXPECT_TRUE(calls("PutPriorities").empty());
        }
        EXPECT_EQ(order(), c.after);
        EXPECT_EQ(out.str(), "");
        // The error line must appear exactly when the row expects a failure, so a success that
        // traces an error fails too.
        EXPECT_EQ(trace.contains("PutPolicyProfilesPriorities nPolicyID = 1 - error!!!"), c.error != nullptr);
    }
    std::ostringstream out;
    // For policy 1 the same empty text failed; here it is a complete order, because there is
    // nothing to name.
    gateway.PutPolicyProfilesPriorities(out, 2, "", "0");  // a policy without profiles
    EXPECT_EQ(order(2), "[]");
}

TEST_F(PolicyProfiles, RenameAndDelete) {
    // One two-byte UTF-8 character and one of four bytes, which UTF-16 holds as a surrogate pair,
    // so the name tests both ways of the conversion.
    const std::string newName = "F\xC3\xBChrung \xF0\x9D\x84\x9E";
    std::ostringstream out;
    gateway.RenamePolicyProfile(out, 1, "Executives", newName, "0");
    // A renamed profile keeps its place in the order.
    EXPECT_EQ(order(), "[\"" + newName + R"(","Contractors"])");
    gateway.RenamePolicyProfile(out, 1, newName, "Vorst\xC3\xA4nde", "0");             // non-ASCII old name too
    gateway.RenamePolicyProfile(out, 1, "Vorst\xC3\xA4nde", "Vorst\xC3\xA4nde", "0");  // the same name
    EXPECT_EQ(order(), "[\"Vorst\xC3\xA4nde\",\"Contractors\"]");
    EXPECT_EQ(attributes(L"Vorst\u00e4nde"), kExecutives);

    // A name in use and two names that don't exist. Unlike the rename to the same name above,
    // taking another profile's name is an error.
    struct {
        const char* operation;
        std::function<void()> change;
    } const refused[] = {
        {"RenamePolicyProfile", [&] { gateway.RenamePolicyProfile(out, 1, "Contractors", "Vorst\xC3\xA4nde", "0"); }},
        {"RenamePolicyProfile", [&] { gateway.RenamePolicyProfile(out, 1, "Nobody", "Somebody", "0"); }},
        {"DeletePolicyProfile", [&] { gateway.DeletePolicyProfile(out, 1, "Nobody", "0"); }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.operation);
        quillon_test::TraceCapture trace;
        EXPECT_NE(raised(c.change), S_OK);
        EXPECT_TRUE(trace.contains(std::string("] ") + c.operation + " nPolicyID = 1 - error!!!"));
    }
    EXPECT_EQ(order(), "[\"Vorst\xC3\xA4nde\",\"Contractors\"]");
    // The server's code must come back unchanged, and a refused delete leaves the profile there
    // for the next try.
    refuseNext("DeleteProfile");
    EXPECT_EQ(raised([&] { gateway.DeletePolicyProfile(out, 1, "Contractors", "0"); }), E_ACCESSDENIED);
    gateway.DeletePolicyProfile(out, 1, "Contractors", "0");
    EXPECT_EQ(order(), "[\"Vorst\xC3\xA4nde\"]");
    EXPECT_EQ(out.str(), "");
}

TEST_F(PolicyProfiles, UpdateAttributes) {
    // An update merges. In the first row TQPRF_ENABLED turns from false to true, the description
    // that wasn't sent stays, and TQPRF_RANK is added at the end.
    struct {
        const char* text;
        HRESULT fault;
        bool requestError;
        std::string after;
    } const cases[] = {
        {R"({"TQPRF_ENABLED":true,"TQPRF_RANK":3})", S_OK, false,
         R"({"TQPRF_ENABLED":true,"TQPRF_DESCRIPTION":"Devices of contractors","TQPRF_RANK":3})"},
        {R"({"TQPRF_ENABLED":true})", E_ACCESSDENIED, false, kContractors},
        {"", S_OK, false, kContractors},  // an empty object changes nothing
        {R"({"TQPRF_ENABLED":)", S_OK, true, kContractors},
        {"[true]", S_OK, true, kContractors},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        orvoaut::reloadServerData();
        orvoaut::clearJournal();
        if (c.fault != S_OK) refuseNext("UpdateProfile");
        std::ostringstream out;
        // Whatever its name says, this operation changes the attributes of one profile and reaches
        // the server as UpdateProfile.
        auto update = [&] { gateway.UpdatePolicyProfilePriorities(out, 1, "Contractors", c.text, "0"); };
        if (c.requestError) {
            EXPECT_THROW(update(), E::InvalidRequestError);
            EXPECT_TRUE(calls("UpdateProfile").empty());
        } else {
            EXPECT_EQ(raised(update), c.fault);
        }
        EXPECT_EQ(attributes(L"Contractors"), c.after);
    }
}

TEST_F(PolicyProfiles, AddProfileWithItsSection) {
    std::ostringstream out;
    // The last argument becomes the contents of the .MainSection section that the operation
    // creates for the new profile.
    gateway.AddPolicyProfile(out, 2, "Sales \xC3\xA9quipe", R"({"TQPRF_ENABLED":true})", "0", "",
                             R"({"TQPRSS_Mnd":false,"TQPRSS_Val":{"iOS":{}}})");
    EXPECT_EQ(order(2), "[\"Sales \xC3\xA9quipe\"]");
    EXPECT_EQ(attributes(L"Sales \u00e9quipe", 2), R"({"TQPRF_ENABLED":true})");
    EXPECT_EQ(sections(L"Sales \u00e9quipe", 2), R"([{".MainSection":{"TQPRSS_Mnd":false,"TQPRSS_Val":{"iOS":{}}}}])");

    // Empty texts count as empty objects, not as bad JSON. The section is created all the same,
    // and the new profile goes to the end of the order.
    gateway.AddPolicyProfile(out, 2, "Empty", "", "0", "", "");
    EXPECT_EQ(attributes(L"Empty", 2), "{}");
    EXPECT_EQ(sections(L"Empty", 2), R"([{".MainSection":{}}])");
    EXPECT_EQ(order(2), "[\"Sales \xC3\xA9quipe\",\"Empty\"]");
    EXPECT_EQ(out.str(), "");
}

TEST_F(PolicyProfiles, AFailedAddLeavesNoProfile) {
    // The rows fail at different steps: bad text before AddProfile is sent, a refusal or a taken
    // name at AddProfile, the storage faults while the section is made and saved. Whichever step
    // fails, no new profile may remain.
    struct {
        const char* what;
        std::function<void()> arm;
        const char* attributes;
        const char* data;
        bool requestError;
    } const cases[] = {
        {"AddProfile refused", [] { refuseNext("AddProfile"); }, "{}", "{}", false},
        {"a name taken", [] {}, "{}", "{}", false},
        {"CreateSection fails",
         [] { orvoaut::failCall("orvoaut.OrvoSettingsStorage", "CreateSection", 1, E_OUTOFMEMORY); }, "{}", "{}",
         false},
        {"Update fails", [] { orvoaut::failCall("orvoaut.OrvoSettingsStorage", "Update", 1, E_FAIL); }, "{}", "{}",
         false},
        {"bad attributes", [] {}, "{", "{}", true},
        {"bad data", [] {}, "{}", "[1]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        orvoaut::reloadServerData();
        orvoaut::clearJournal();
        c.arm();
        // The row is recognised by its text. If only one of the two were reworded, the name would
        // be New, the add would succeed and the row would fail.
        const std::string name = std::string(c.what) == "a name taken" ? "Contractors" : "New";
        quillon_test::TraceCapture trace;
        std::ostringstream out;
        auto add = [&] { gateway.AddPolicyProfile(out, 1, name, c.attributes, "0", "", c.data); };
        if (c.requestError) {
            EXPECT_THROW(add(), E::InvalidRequestError);
            // Both texts are parsed before the first change, so bad data leaves AddProfile
            // uncalled just as bad attributes do.
            EXPECT_TRUE(calls("AddProfile").empty());
        } else {
            EXPECT_NE(raised(add), S_OK);
        }
        EXPECT_EQ(order(), R"(["Executives","Contractors"])");
        EXPECT_TRUE(trace.contains("] AddPolicyProfile nPolicyID = 1 - error: ")) << trace.joined();
    }
}

TEST_F(PolicyProfiles, SetAndUpdateWritesWhatIsGiven) {
    const char* settings = R"({"Extra":{"TQPRSS_Mnd":false,"TQPRSS_Val":1}})";
    const char* general = R"({"TQPRF_RANK":7})";
    std::ostringstream out;

    // With both texts empty the storage is still fetched once, but nothing is written.
    gateway.SetAndUpdatePolicyProfileSettings(1, "TQMOBILE", "9.1.0.0", "", "", "Contractors");
    EXPECT_EQ(calls("GetProfileSettings").size(), 1u);
    EXPECT_TRUE(calls("Update").empty());
    EXPECT_TRUE(calls("UpdateProfile").empty());

    // Product and version as given: the section must exist for an update.
    EXPECT_EQ(raised([&] { gateway.SetAndUpdatePolicyProfileSettings(1, "", "", settings, "", "Contractors"); }),
              ORVO_E_SECTION_NOT_FOUND);

    gateway.SetAndUpdatePolicyProfileSettings(1, "TQUMDM_PRODUCT", "1.0", settings, "", "Executives");
    EXPECT_NE(sections(L"Executives").find(R"("Extra":{"TQPRSS_Mnd":false,"TQPRSS_Val":1})"), std::string::npos);
    EXPECT_EQ(attributes(L"Executives"), kExecutives);

    gateway.SetAndUpdatePolicyProfileSettings(1, "TQUMDM_PRODUCT", "1.0", "", general, "Contractors");
    EXPECT_EQ(attributes(L"Contractors"),
              R"({"TQPRF_ENABLED":false,"TQPRF_DESCRIPTION":"Devices of contractors","TQPRF_RANK":7})");

    orvoaut::clearJournal();
    // The settings are good and only the general text is broken. Both must be parsed before the
    // first write, or half of the change would be stored.
    EXPECT_THROW(gateway.SetAndUpdatePolicyProfileSettings(1, "TQUMDM_PRODUCT", "1.0", settings, "{", "Executives"),
                 E::InvalidRequestError);
    EXPECT_TRUE(calls("Update").empty());

    // The storage is fetched even when there is nothing to write, so its refusal comes through.
    refuseNext("GetProfileSettings");
    EXPECT_EQ(raised([&] { gateway.SetAndUpdatePolicyProfileSettings(1, "P", "V", "", "", "Executives"); }),
              E_ACCESSDENIED);
}

TEST_F(PolicyProfiles, NoProfileContentInTheTrace) {
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    std::ostringstream out;
    // Attributes, section data, settings and general text each carry their own value with the same
    // ending, so one search finds a leak from any of them.
    gateway.AddPolicyProfile(out, 1, "Wi-Fi", R"({"Note":"attr-s3cret"})", "0", "",
                             R"({"TQPRSS_Mnd":false,"TQPRSS_Val":{"Password":"wifi-s3cret"}})");
    gateway.SetAndUpdatePolicyProfileSettings(1, "TQUMDM_PRODUCT", "1.0", R"({"Mail":{"Password":"mail-s3cret"}})",
                                              R"({"Note":"gen-s3cret"})", "Wi-Fi");
    gateway.GetPolicyProfileSettings(out, 1, "Wi-Fi", "0");
    EXPECT_NE(out.str().find("wifi-s3cret"), std::string::npos);  // the answer keeps it
    // Proves that the dump line was written with its contents hidden; without it the next check
    // could pass on a trace that recorded nothing.
    EXPECT_TRUE(trace.contains("Dump of constructed from received parameters com object: <<hidden> "));
    EXPECT_FALSE(trace.contains("s3cret")) << trace.joined();
}

}  // namespace
