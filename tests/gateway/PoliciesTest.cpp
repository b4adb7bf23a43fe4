/*
 * Covers the life of a policy through the gateway: creation from template files, reading and
 * updating settings, listing, status changes and deletion, plus mobile licences and the rules of
 * the test server itself. A test acts through the gateway and then looks at the result through the
 * fixture's helpers, which bind their own objects to the main server and so do not depend on the
 * gateway methods under test. Settings are compared as compact JSON, and the journal shows whether
 * a refused request reached the server. Several tests change policies that a later step of the
 * same test reads again, so the order of statements matters.
 */
#include <fstream>
#include <sstream>

#include "GatewayFixture.h"
#include "convert/BVComFromStrings.h"
#include "convert/BVComToJSON.h"
#include "convert/ComOnFileSystemSerializer.h"
#include "gateway/PolicyParamSetters.h"
#include "orvoaut/api/IOrvoPolicies.h"
#include "orvoaut/server/Containers.h"
#include "orvoaut/server/OrvoObject.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TraceCapture.h"

namespace {

namespace E = cgictl::Error;

const std::string kMainTemplate = R"({"TQPRSS_Mnd":false,"TQPRSS_Val":{"iOS":{"allowCamera":true}}})";
const std::string kEventTemplate = R"({"ERR":[{"TQEVP_ND_EVETN_TYPE":"LOST"}]})";

class Policies : public gateway_test::ConnectedGatewayTest {
protected:
    // Binds to the main server's proxy, so these helpers do not see policies of a virtual server,
    // even one with the same id.
    template <class Ptr>
    Ptr serverObject(const char* progId) {
        return bound<Ptr>(progId, gateway.kept().gAdmServer);
    }
    // Fetches the storage anew each time, so a check sees what the server holds now and not an
    // object kept from before the change.
    IOrvoSettingsStoragePtr storageOf(LONG policyId) {
        return serverObject<IOrvoPolicies2Ptr>("orvoaut.OrvoPolicies2")->GetPolicySettings(policyId);
    }
    // The section's compact JSON, or "missing".
    std::string section(LONG policyId, const wchar_t* product, const wchar_t* version, const wchar_t* name) {
        std::ostringstream out;
        // Errors become words instead of exceptions, so a test can compare them like any other
        // text. A read that fails for another reason gives "error" and cannot pass for an absent
        // section.
        try {
            bvclient::parametersToJSON(out, storageOf(policyId)->Read(product, version, name));
        } catch (const _com_error& e) {
            return e.Error() == ORVO_E_SECTION_NOT_FOUND ? "missing" : "error";
        }
        return out.str();
    }
    LONG sectionCount(LONG policyId) { return storageOf(policyId)->GetSectionNames()->GetCount(); }
    _variant_t policyItem(LONG policyId, const wchar_t* item) {
        return serverObject<IOrvoPoliciesPtr>("orvoaut.OrvoPolicies")->GetPolicyData(policyId)->GetItem(item);
    }
    LONG policiesInGroup(LONG groupId) {
        return serverObject<IOrvoPoliciesPtr>("orvoaut.OrvoPolicies")->GetPolicies(groupId)->GetCount();
    }
    // Parses and writes the text again through the same writer section() uses, so differences in
    // formatting between a template and stored settings do not matter.
    static std::string compact(const std::string& json) {
        std::ostringstream out;
        bvclient::parametersToJSON(out, IOrvoParamsPtr(bvclient::comFromString(json)));
        return out.str();
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // gateway opens the file.
    static void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
};

// ---- Creation from templates ----

enum class Templates { Present, MainMissing, EventsMissing, EventsNotJson, MainIsArray };

// One combination of product, template state and folder spelling; created tells whether AddPolicy
// is expected to succeed.
struct AddCase {
    const char* product;
    Templates templates;
    bool trailingSlash;
    bool created;
};

// Used by SCOPED_TRACE to name the failing row, since all rows run in one test.
std::ostream& operator<<(std::ostream& os, const AddCase& c) {
    return os << c.product << " templates=" << int(c.templates) << " slash=" << c.trailingSlash;
}

TEST_F(Policies, AddPolicyFromTemplates) {
    const AddCase cases[] = {
        {"TQUMDM_PRODUCT", Templates::Present, true, true},
        {"TQUMDM_PRODUCT", Templates::Present, false, true},
        {"TQUMDM_PRODUCT", Templates::MainMissing, false, false},
        {"TQUMDM_PRODUCT", Templates::EventsMissing, true, false},
        {"TQUMDM_PRODUCT", Templates::EventsNotJson, false, false},
        {"TQUMDM_PRODUCT", Templates::MainIsArray, true, false},
        {"TQMOBILE", Templates::Present, false, true},
        {"TQMOBILE", Templates::Present, true, true},
        {"TQMOBILE", Templates::MainMissing, true, false},
        {"TQMOBILE", Templates::EventsNotJson, false, false},
        {"1200", Templates::Present, false, true},
        {"1200", Templates::MainMissing, true, true},            // no template is read for another product
        {"tqumdm_product", Templates::MainMissing, true, true},  // the product compares case-sensitively
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c);
        quillon_test::TempDirectory folder;
        // The two mobile products read files with different prefixes. Other products get the tqmdm
        // files too, so the "1200" row with templates present shows that they are ignored, not
        // just absent.
        const std::string prefix = std::string(c.product) == "TQMOBILE" ? "tepmdm" : "tqmdm";
        if (c.templates != Templates::MainMissing)
            writeFile(folder.file(prefix + "_main.json"),
                      c.templates == Templates::MainIsArray ? "[1]" : kMainTemplate);
        if (c.templates != Templates::EventsMissing)
            writeFile(folder.file(prefix + "_evp.json"),
                      c.templates == Templates::EventsNotJson ? "{\"ERR\": [" : kEventTemplate);
        const std::string installPath = folder.path().string() + (c.trailingSlash ? "/" : "");
        // Counted per row because the policies of earlier rows remain in group 3.
        const LONG before = policiesInGroup(3);
        orvoaut::clearJournal();
        quillon_test::TraceCapture trace;

        if (!c.created) {
            EXPECT_THROW(gateway.AddPolicy("New", c.product, "7.0", 3, installPath), E::InternalServerError);
            // The templates are read and checked before the server is asked to create anything.
            // With the opposite order, a bad template would leave a policy without its settings.
            EXPECT_TRUE(calls("AddPolicy").empty());
            EXPECT_EQ(policiesInGroup(3), before);
            EXPECT_TRUE(trace.contains("] Error: ")) << trace.joined();
            continue;
        }
        const int32_t id = gateway.AddPolicy("New", c.product, "7.0", 3, installPath);
        EXPECT_EQ(policiesInGroup(3), before + 1);
        EXPECT_EQ(_bstr_t(policyItem(id, L"TQPOL_DN")), _bstr_t(L"New"));
        EXPECT_EQ(_bstr_t(policyItem(id, L"TQPOL_PRODUCT")), _bstr_t(toWide(c.product).c_str()));
        EXPECT_EQ(static_cast<LONG>(policyItem(id, L"TQPOL_GROUP_ID")), 3);
        // A new policy starts inactive; SetPolicyStatus can turn it on later.
        EXPECT_FALSE(static_cast<bool>(policyItem(id, L"TQPOL_ACTIVE")));
        const std::wstring product = toWide(c.product);
        // The prefix test is case-sensitive, so "tqumdm_product" and "1200" take the other branch,
        // where the policy exists but has no sections.
        if (c.templates == Templates::Present && std::string(c.product).rfind("TQ", 0) == 0) {
            EXPECT_EQ(section(id, product.c_str(), L"7.0", L".MainSection"), compact(kMainTemplate));
            EXPECT_EQ(section(id, product.c_str(), L"7.0", L"TQEVP_NF_SECTION"), compact(kEventTemplate));
        } else {
            EXPECT_EQ(sectionCount(id), 0);
        }
        EXPECT_TRUE(trace.contains(" addPolicy ... name = New")) << trace.joined();
        EXPECT_TRUE(trace.contains("... addPolicy policyId=" + std::to_string(id))) << trace.joined();
    }
}

TEST_F(Policies, AddPolicyRefusesAnEmptyInstallationFolderAndKeepsANonAsciiName) {
    // This product needs its templates, so it cannot do without a folder. Product 1200 below reads
    // none and is created with the same empty path.
    EXPECT_THROW(gateway.AddPolicy("New", "TQUMDM_PRODUCT", "1.0", 3, ""), E::InternalServerError);
    EXPECT_TRUE(calls("AddPolicy").empty());

    // UTF-8 bytes of characters that take two, two and four bytes. The last lies above U+FFFF, so
    // a conversion that handles just the 16-bit range would damage it.
    const std::string name = "Richtlinie \xC3\xBC \xD0\x96 \xF0\x9D\x84\x9E";
    const int32_t id = gateway.AddPolicy(name, "1200", "11.0", 3, "");
    EXPECT_EQ(std::wstring(_bstr_t(policyItem(id, L"TQPOL_DN"))), L"Richtlinie \u00fc \u0416 \U0001D11E");
    // A group the server does not hold is the server's refusal.
    EXPECT_EQ(raised([&] { gateway.AddPolicy("New", "1200", "11.0", 99, ""); }), ORVO_E_GROUP_NOT_FOUND);
}

TEST_F(Policies, TheShippedTemplatesFillBothMobileProducts) {
    for (const char* product : {"TQUMDM_PRODUCT", "TQMOBILE"}) {
        SCOPED_TRACE(product);
        // Reads the real installed templates instead of the short texts above, so a change that
        // breaks their JSON or drops an expected item fails here.
        const int32_t id = gateway.AddPolicy("Shipped", product, "1.0", 1, QUILLON_SHARE_DIR);
        const std::wstring wide = toWide(product);
        IOrvoParamsPtr main = storageOf(id)->Read(wide.c_str(), L"1.0", L".MainSection");
        // Only the type is checked: the default may change, but it has to arrive as a boolean and
        // not as a number or text.
        EXPECT_EQ(main->GetItem(L"TQPRSS_Mnd").vt, VT_BOOL);
        IOrvoParamsPtr value(main->GetItem(L"TQPRSS_Val"));
        // Ends the test on an empty pointer, since the next lines call through it.
        ASSERT_TRUE(value);
        EXPECT_EQ(value->GetItem(L"iOS").vt, VT_DISPATCH);
        EXPECT_EQ(value->GetItem(L"ActiveSync").vt, VT_DISPATCH);
        IOrvoParamsPtr events = storageOf(id)->Read(wide.c_str(), L"1.0", L"TQEVP_NF_SECTION");
        for (const wchar_t* severity : {L"ERR", L"WRN", L"INF"}) EXPECT_EQ(events->GetItem(severity).vt, VT_DISPATCH);
    }
}

TEST_F(Policies, PolicySettersChainAndRefuseAnEmptyContainer) {
    IOrvoParamsPtr params;
    ASSERT_EQ(params.CreateInstance("orvoaut.OrvoParams"), S_OK);
    // The calls run from the inside out: name, product, group, active flag. Each returns the
    // container it was given, and the JSON below lists the items in that same order.
    setPolicyParamActive(
        setPolicyParamGroupId(setPolicyParamText(setPolicyParamName(params, L"N"), "TQPOL_PRODUCT", "P\xC3\xA9"), 5));
    std::ostringstream json;
    bvclient::parametersToJSON(json, params);
    EXPECT_EQ(json.str(),
              "{\"TQPOL_DN\":\"N\",\"TQPOL_PRODUCT\":\"P\xC3\xA9\",\"TQPOL_GROUP_ID\":5,\"TQPOL_ACTIVE\":false}");
    // JSON shows a bare 5 for any integer type, so the variant type is checked separately.
    EXPECT_EQ(params->GetItem(L"TQPOL_GROUP_ID").vt, VT_INT);
    EXPECT_EQ(raised([] { setPolicyParamActive(nullptr); }), E_POINTER);
}

// ---- Readers ----

TEST_F(Policies, AMissingIosSectionIsStoredThenReadBack) {
    // The first read finds no section, writes nothing to the stream and stores the defaults; the
    // same call made again then finds them. A caller cannot count on output from the first read of
    // such a policy.
    std::ostringstream first;
    gateway.GetPolicyUMDMSettings(first, 2);
    EXPECT_EQ(first.str(), "");
    const std::string defaults = "{\"TQPRSS_Mnd\":false,\"TQPRSS_Val\":{}}";
    EXPECT_EQ(section(2, L"TQUMDM_PRODUCT", L"1.0", L".MainSection"), defaults);
    std::ostringstream second;
    gateway.GetPolicyUMDMSettings(second, 2);
    EXPECT_EQ(second.str(), defaults);
}

TEST_F(Policies, AFailingIosSectionReadRaisesAndKeepsTheSection) {
    const std::string before = section(1, L"TQUMDM_PRODUCT", L"1.0", L".MainSection");
    // Without this, two reads that both gave "missing" would compare equal at the end and prove
    // nothing.
    ASSERT_NE(before.find("TQPRSS_Val"), std::string::npos);
    // Armed after the helper's own read above, which would otherwise use up the fault. It strikes
    // one call, so the read at the end of the test works again.
    orvoaut::failCall("orvoaut.OrvoSettingsStorage", "Read", 1, E_FAIL, L"disk");
    std::ostringstream out;
    EXPECT_EQ(raised([&] { gateway.GetPolicyUMDMSettings(out, 1); }), E_FAIL);
    EXPECT_EQ(out.str(), "");
    // Defaults are stored just for a section that is not there. If any read error counted as
    // missing, a passing disk fault would overwrite real settings with empty ones.
    EXPECT_TRUE(calls("Replace").empty());
    EXPECT_TRUE(calls("CreateSection").empty());
    EXPECT_EQ(section(1, L"TQUMDM_PRODUCT", L"1.0", L".MainSection"), before);
}

TEST_F(Policies, PolicySettingsReadOrLogged) {
    std::ostringstream out;
    gateway.GetPolicySettings(out, "TQUMDM_PRODUCT", "1.0", 1);
    EXPECT_EQ(out.str(), section(1, L"TQUMDM_PRODUCT", L"1.0", L".MainSection"));

    quillon_test::TraceCapture trace;
    std::ostringstream none;
    // An empty product and version make the read fail. That error is logged and absorbed, so the
    // caller gets an empty stream and no exception.
    gateway.GetPolicySettings(none, "", "", 1);
    EXPECT_EQ(none.str(), "");
    EXPECT_TRUE(trace.contains("] GetPolicySettings name =  version =  - error!!!")) << trace.joined();
    // The storage itself is not inside the absorbed part.
    EXPECT_EQ(raised([&] { gateway.GetPolicySettings(none, "TQUMDM_PRODUCT", "1.0", 77); }), ORVO_E_POLICY_NOT_FOUND);
}

TEST_F(Policies, GeneralDataEventSectionAndMobileContainer) {
    std::ostringstream general, events, container;
    gateway.GetPolicyGeneral(general, 3);
    // Compares the start alone, as the row goes on with items this test does not fix.
    EXPECT_EQ(general.str().rfind("{\"TQPOL_ID\":3,\"TQPOL_DN\":\"Mobile endpoints\"", 0), 0u) << general.str();
    gateway.GetPolicyEventSettings(events, 3);
    EXPECT_EQ(events.str(), section(3, L"TQMOBILE", L"9.1.0.0", L"TQEVP_NF_SECTION"));
    // A policy without the section: the reader raises and writes nothing.
    EXPECT_EQ(raised([&] { gateway.GetPolicyEventSettings(events, 1); }), ORVO_E_SECTION_NOT_FOUND);
    // The stream still holds the text of the earlier call, so equality shows that the failed call
    // added nothing to it.
    EXPECT_EQ(events.str(), section(3, L"TQMOBILE", L"9.1.0.0", L"TQEVP_NF_SECTION"));

    gateway.GetMobileContainer(container);
    std::ostringstream expected;
    // Builds the expectation from the server's own answer, passing -1 in place of a package id.
    bvclient::collectionToJSON(expected,
                               serverObject<IOrvoPackagesPtr>("orvoaut.OrvoPackages")->GetExecutablePackages(-1));
    EXPECT_EQ(container.str(), expected.str());
    // Rules out that both sides agree merely because the list is empty.
    EXPECT_NE(container.str(), "[]");
}

// A licence object whose search finds `count` records, each holding every field asked for.
class CountedLicences : public qcom::ComObject<IOrvoLicense> {
public:
    // Static because the object is created through the class registration during the gateway call,
    // where the test has no instance to set.
    static inline LONG count = 0;
    HRESULT raw_PutAdmServer(IOrvoProxy*) override { return S_OK; }
    // The search conditions are ignored. Record i holds the number i in every requested field, so
    // record 2 is 2 throughout, and a field that was not requested would be absent from the
    // output.
    HRESULT raw_FindLicenses(IOrvoCollection* fields, IOrvoCollection*, IOrvoParams*, IOrvoResultSet** found) override {
        std::vector<IOrvoParamsPtr> records;
        for (LONG i = 0; i < count; ++i) {
            IOrvoParamsPtr record = orvoaut::newParams();
            for (LONG f = 0; f < fields->GetCount(); ++f) record->PutItem(fields->GetItem(f), _variant_t(LONG(i)));
            records.push_back(record);
        }
        *found = orvoaut::newResultSet(records).Detach();
        return S_OK;
    }
};

TEST_F(Policies, MobileLicencesInFieldNameOrder) {
    qcom::registerClass(CLSID_OrvoLicense, kProgIdOrvoLicense, [](IUnknown** out) {
        *out = qcom::makeObject<CountedLicences>().Detach();
        return S_OK;
    });
    // Puts the usual licence class back when the test ends, also after an exception, so that later
    // tests do not get the counting one.
    struct Restore {
        ~Restore() { orvoaut::detail::registerClass(CLSID_OrvoLicense, kProgIdOrvoLicense, orvoaut::newLicense); }
    } restore;
    // Names are in byte order: LICENSE_PERIOD comes before LIC_COUNT because a capital E sorts
    // before an underscore. Each % is a place for the record's number.
    const std::string record =
        R"({"TQLIC_APP_ID":%,"TQLIC_CREATION_DATE":%,"TQLIC_KEY_TYPE":%,"TQLIC_LICENSE_PERIOD":%,)"
        R"("TQLIC_LIC_COUNT":%,"TQLIC_LIMIT_DATE":%,"TQLIC_PROD_NAME":%,"TQLIC_SERIAL":%})";
    auto recordOf = [&](int i) {
        std::string r = record;
        // Ends once no % is left; the digits put in contain none, so each round removes one.
        for (size_t p; (p = r.find('%')) != std::string::npos;) r.replace(p, 1, std::to_string(i));
        return r;
    };
    for (LONG n : {0, 3}) {
        SCOPED_TRACE(n);
        CountedLicences::count = n;
        quillon_test::TraceCapture trace;
        std::ostringstream out;
        gateway.GetMobileLicenses(out);
        // No records give an empty stream and not "[]", so a reader of this output has to accept
        // empty text.
        EXPECT_EQ(out.str(), n == 0 ? "" : "[" + recordOf(0) + "," + recordOf(1) + "," + recordOf(2) + "]");
        EXPECT_TRUE(trace.contains("] GetMobileLicenses count" + std::to_string(n))) << trace.joined();
    }
}

// ---- Writers ----

TEST_F(Policies, SettingsUpdateKeepsItemsNotSent) {
    const std::string before = section(4, L"TEP", L"1.0.0.0", L"TQPRSS_TASKS_POLICY");
    // Makes sure the section holds an item that is not sent below, or its survival could not be
    // shown.
    ASSERT_NE(before.find("UpdateSchedule"), std::string::npos);
    // Sends one of the two items. The sent one replaces its old value and UpdateSchedule stays,
    // which is why the gateway has to use Update for the section and not replace it whole.
    gateway.SetPolicySettings(4, "TEP", "1.0.0.0", R"({"ScanSchedule":{"TQPRSS_Mnd":true,"TQPRSS_Val":{"Mode":3}}})",
                              "TQPRSS_TASKS_POLICY");
    const std::string after = section(4, L"TEP", L"1.0.0.0", L"TQPRSS_TASKS_POLICY");
    EXPECT_EQ(after, R"({"ScanSchedule":{"TQPRSS_Mnd":true,"TQPRSS_Val":{"Mode":3}},)"
                     R"("UpdateSchedule":{"TQPRSS_Mnd":false,"TQPRSS_Val":{"Mode":2}}})");
    EXPECT_EQ(calls("Update").size(), 1u);
}

TEST_F(Policies, GeneralDataUpdateMergesAndStampsTheChange) {
    // Moves the server's clock by 3600 seconds so that the stamp of this change can be told from
    // the fixed start time.
    orvoaut::advanceClock(std::chrono::hours(1));
    gateway.UpdatePolicyData(1, R"({"TQPOL_DN":"Renamed","TQPOL_ID":99})");
    EXPECT_EQ(std::wstring(_bstr_t(policyItem(1, L"TQPOL_DN"))), L"Renamed");
    // The id sent as 99 is not taken over: the policy keeps the id it was addressed by.
    EXPECT_EQ(static_cast<LONG>(policyItem(1, L"TQPOL_ID")), 1);
    std::vector<iBVData> rows;
    gateway.GetPolicyList(&rows, 1, "0");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(field(rows[0], L"TQPOL_MODIFIED"), std::to_string(kFixedNow + 3600));
    EXPECT_EQ(field(rows[0], L"TQPOL_PRODUCT"), "TQUMDM_PRODUCT");
}

TEST_F(Policies, BadJsonSendsNothing) {
    // A cut-off object, an array, a number, a string and an empty text: apart from an object, even
    // valid JSON is refused.
    for (const char* text : {"{\"a\":", "[1,2]", "5", "\"text\"", ""}) {
        SCOPED_TRACE(text);
        orvoaut::clearJournal();
        // Here the JSON comes from the request, so the error is InvalidRequestError; bad JSON in a
        // template file gives InternalServerError instead.
        EXPECT_THROW(gateway.SetPolicySettings(4, "TEP", "1.0.0.0", text, "TQPRSS_TASKS_POLICY"),
                     E::InvalidRequestError);
        EXPECT_THROW(gateway.UpdatePolicyData(4, text), E::InvalidRequestError);
        EXPECT_TRUE(calls("Update").empty());
        EXPECT_TRUE(calls("UpdatePolicy").empty());
    }
}

// ---- List, deletion and status ----

TEST_F(Policies, ListRowsAndTheirDefaults) {
    std::vector<iBVData> rows(1);  // rows already there stay
    // Group 6 has no policies, so nothing is appended and the count stays at 1.
    gateway.GetPolicyList(&rows, 6, "0");
    EXPECT_EQ(rows.size(), 1u);

    gateway.GetPolicyList(&rows, 1, "0");
    // The row from the start plus two policies of group 1, so their data begins at index 1.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].getParamNames().size(), 12u);
    EXPECT_EQ(field(rows[1], L"TQPOL_ID"), "1");
    EXPECT_EQ(field(rows[2], L"TQPOL_ID"), "3");
    EXPECT_EQ(field(rows[2], L"TQPOL_VERSION"), "9.1.0.0");
    EXPECT_EQ(field(rows[2], L"TQPOL_ACTIVE"), "1");
    EXPECT_EQ(field(rows[2], L"TQPOL_FORCED"), "0");

    std::vector<iBVData> branch;
    // Called for its side effect: it connects the virtual servers the next key needs. The content
    // of rows no longer matters.
    gateway.GetVServers(&rows, -1);
    gateway.GetPolicyList(&branch, 2, "2:1:2");
    ASSERT_EQ(branch.size(), 2u);
    EXPECT_EQ(field(branch[1], L"TQPOL_DN"), "Branch workstations");
    // Items the server does not hold: a date keeps the template's text, a flag reads as false.
    EXPECT_EQ(field(branch[1], L"TQPOL_MODIFIED"), "-1");
    EXPECT_EQ(field(branch[1], L"TQPOL_FORCED"), "0");
    // Takes the last recorded call because the earlier listings went to the main server.
    EXPECT_EQ(calls("GetPolicies").back().server, "vserver:1");
    EXPECT_EQ(raised([&] { gateway.GetPolicyList(&branch, 42, "0"); }), ORVO_E_GROUP_NOT_FOUND);
}

TEST_F(Policies, StatusByValue) {
    // The rows build on each other, as all of them change policy 2 without a reset. After status 2
    // the policy is roaming, and the two refused values must leave it so; reordering the rows
    // changes the expected flags.
    struct {
        int32_t status;
        const char* call;
        bool active, roaming, set;
    } const cases[] = {
        {1, "SetPolicyActive", true, false, true},
        {0, "SetPolicyActive", false, false, true},
        {2, "SetPolicyStatus2", false, true, true},
        {3, nullptr, false, true, false},  // no call: the status stays as the last case left it
        {-1, nullptr, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        orvoaut::clearJournal();
        EXPECT_EQ(gateway.SetPolicyStatus(2, c.status, "0"), c.set);
        // Adds up both methods, so a refused status proves that neither was called, and an
        // accepted one that no second call went along with it.
        EXPECT_EQ(calls("SetPolicyActive").size() + calls("SetPolicyStatus2").size(), c.call ? 1u : 0u);
        // Rows without an expected call hold a null name, which must not be passed to calls().
        if (c.call) {
            EXPECT_EQ(calls(c.call).size(), 1u);
        }
        EXPECT_EQ(static_cast<bool>(policyItem(2, L"TQPOL_ACTIVE")), c.active);
        EXPECT_EQ(static_cast<bool>(policyItem(2, L"TQPOL_ROAMING")), c.roaming);
    }
}

TEST_F(Policies, StatusAndDeletionOnAVirtualServersGroup) {
    std::vector<iBVData> rows;
    gateway.GetVServers(&rows, -1);
    // Drops what the connection recorded, so that the first SetPolicyActive entry belongs to the
    // call below.
    orvoaut::clearJournal();
    EXPECT_TRUE(gateway.SetPolicyStatus(2, 1, "2:1:2"));
    EXPECT_EQ(calls("SetPolicyActive").at(0).server, "vserver:1");
    EXPECT_FALSE(static_cast<bool>(policyItem(2, L"TQPOL_ACTIVE")));  // the main server's policy 2 is untouched

    gateway.DeletePolicy(2, "2:1:2");
    // A second deletion fails because the first one took effect on the virtual server.
    EXPECT_EQ(raised([&] { gateway.DeletePolicy(2, "2:1:2"); }), ORVO_E_POLICY_NOT_FOUND);
    // The main server has a policy with the same id 2. Had the key been ignored, this one would be
    // gone.
    EXPECT_EQ(policyItem(2, L"TQPOL_DN").vt, VT_BSTR);                       // still on the main server
    EXPECT_THROW(gateway.DeletePolicy(2, "2:7:1"), E::InternalServerError);  // no such server
}

// ---- The stand-in's policies ----

TEST_F(Policies, StandInRequiresTheFiveItemsAndNeverReusesIds) {
    // Creation and settings go through OrvoPolicies2, while deletion and item reads use
    // OrvoPolicies; both work on the same policies of the main server.
    auto oPolicies2 = serverObject<IOrvoPolicies2Ptr>("orvoaut.OrvoPolicies2");
    IOrvoParamsPtr policy = orvoaut::newParams();
    setPolicyParamText(setPolicyParamText(setPolicyParamName(policy, L"P"), "TQPOL_PRODUCT", "X"), "TQPOL_VERSION",
                       "1");
    setPolicyParamGroupId(policy, 2);
    // Name, product, version and group are set at this point. One absent item is enough for the
    // refusal, and the same container is accepted once the flag is added.
    EXPECT_EQ(raised([&] { oPolicies2->AddPolicy(policy); }), E_INVALIDARG);  // no TQPOL_ACTIVE
    setPolicyParamActive(policy);
    const LONG first = oPolicies2->AddPolicy(policy);
    EXPECT_EQ(first, 6);
    // Nothing has changed the policy since its creation, so both stamps are equal; they are
    // compared as numbers of type double.
    EXPECT_EQ(static_cast<double>(policyItem(first, L"TQPOL_CREATED")),
              static_cast<double>(policyItem(first, L"TQPOL_MODIFIED")));
    serverObject<IOrvoPoliciesPtr>("orvoaut.OrvoPolicies")->DeletePolicy(first);
    // The deleted policy had the highest id, 6, and the next one still gets 7. Handing out the
    // highest id plus one would return 6 again, and an old reference could then reach a different
    // policy.
    EXPECT_EQ(oPolicies2->AddPolicy(policy), first + 1);
    EXPECT_EQ(raised([&] { oPolicies2->GetPolicySettings(first); }), ORVO_E_POLICY_NOT_FOUND);
    // The storage is the policy's own: a change made through one fetch is seen by the next.
    storageOf(first + 1)->CreateSection(L"X", L"1", L"S");
    // sectionCount fetches the storage again, so the 1 comes from the server's state and not from
    // the object the section was created through.
    EXPECT_EQ(sectionCount(first + 1), 1);
}

}  // namespace
