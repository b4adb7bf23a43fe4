/*
 * Reads, creates and changes policies and policy profiles on the server, with settings passed as
 * JSON, and moves iOS settings in and out as Apple configuration profiles. Methods that talk to
 * the server create an object, bind it with bindToMain and then call it; settings sit in a storage
 * addressed by product, version and section. Changes parse their JSON before the server is
 * altered, and JSON readers build the full text before touching the caller's stream. Import and
 * export fetch the storage of a policy or of a profile and then share one body.
 */
#include <sstream>
#include <string_view>
#include <system_error>

#include "appfolder/StorageFailureJournal.h"
#include "appfolder/TraceablePath.h"
#include "convert/BVComFromStrings.h"
#include "convert/BVComToJSON.h"
#include "convert/BVComToXML.h"
#include "convert/BVPListXMLToHelperJSON.h"
#include "convert/ComOnFileSystemSerializer.h"
#include "frame/FileReplacement.h"
#include "frame/TextConversion.h"
#include "gateway/JsonContainers.h"
#include "gateway/MethodFrame.h"
#include "gateway/PolicyParamSetters.h"
#include "gateway/RowFill.h"
#include "gateway/SearchArguments.h"
#include "orvoaut/api/IOrvoLicense.h"
#include "orvoaut/api/IOrvoPackages.h"
#include "orvoaut/api/IOrvoPolicies.h"
#include "orvoaut/api/IOrvoPolicyProfiles.h"
#include "platform/com/EnumVariant.h"
#include "records/AttributeLists.h"

namespace {

const char* const kUmdmProduct = "TQUMDM_PRODUCT";
const char* const kMobileProduct = "TQMOBILE";
const char* const kMainSection = ".MainSection";
const char* const kEventSection = "TQEVP_NF_SECTION";
// Policy settings and profiles carry the contents of configuration profiles (Wi-Fi and VPN secrets, mail
// passwords, certificates): their texts never reach the trace's dump lines, whatever their names.
constexpr bool kSettingsHidden = true;

// One template file per section: `main` fills kMainSection and `events` fills kEventSection.
struct PolicyTemplateFiles {
    const char* main;
    const char* events;
};

// The template files of the product's sections; none for a product the console fills nothing for.
const PolicyTemplateFiles* templateFilesOf(const std::string& product) {
    // Static, so the pointer handed back stays valid after the return.
    static const PolicyTemplateFiles umdm{"tqmdm_main.json", "tqmdm_evp.json"};
    static const PolicyTemplateFiles mobile{"tepmdm_main.json", "tepmdm_evp.json"};
    if (product == kUmdmProduct) return &umdm;
    if (product == kMobileProduct) return &mobile;
    return nullptr;
}

[[noreturn]] void templateFailed(const std::string& why) {
    QLOG_DEBUG << "Error: " << why;
    BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError() << cgictl::Error::errinfo_message(why));
}

// The template's container. A template that cannot be had fails the policy's creation: an empty folder
// would read from the working folder, and an empty section would pass for a configured one.
IOrvoParamsPtr loadPolicyTemplate(const bvclient::ComOnFileSystemSerializer& serializer, const std::string& installPath,
                                  const char* file) {
    if (installPath.empty()) templateFailed("No installation folder to load the policy template " + std::string(file));
    const std::string path = cgictl::pathInFolder(installPath, file);
    IOrvoParamsPtr content;
    try {
        // The two kinds of failure end differently: a standard exception passes its own text on as
        // the reason, while a COM error becomes a null container and gets the general message
        // below.
        content = serializer.load(path);
    } catch (const std::exception& e) {
        templateFailed(e.what());
    } catch (const _com_error&) {
        content = nullptr;
    }
    if (!content) templateFailed("The policy template " + path + " holds no JSON object.");
    return content;
}

// The section has to exist before Replace can fill it, so the order of the two calls is fixed.
// Used for the sections of a new policy and for the default settings.
void fillSection(IOrvoSettingsStorage* storage, const _bstr_t& product, const _bstr_t& version, const char* section,
                 IOrvoParams* content) {
    storage->CreateSection(product, version, section);
    storage->Replace(product, version, section, content);
}

// A profile reader's steps after the binding: the text goes out whole or not at all; a failure is logged
// and absorbed.
template <class Body>
void readProfileText(std::ostream& out, const char* operation, int32_t nPolicyID, Body&& body) {
    // The JSON is built in a local stream, so a conversion that fails halfway leaves `out` without
    // a fragment. As the error is absorbed, the caller sees a failure only as missing output.
    // Creating and binding the server object happen outside this function, and their errors do
    // reach the caller.
    try {
        std::ostringstream text;
        body(text);
        out << text.str();
    } catch (...) {
        QLOG_DEBUG << operation << " nPolicyID = " << nPolicyID << " - error!!!";
    }
}

// A profile change's steps after the binding: a failure is logged and raised, so that a refused change is
// never answered as made.
template <class Body>
void changeProfile(const char* operation, int32_t nPolicyID, Body&& body) {
    try {
        body();
    } catch (...) {
        QLOG_DEBUG << operation << " nPolicyID = " << nPolicyID << " - error!!!";
        // A bare throw passes on the original exception with its type, so callers can still tell a
        // COM error from a standard one.
        throw;
    }
}

// Prefers the description the server attached to the error; without one, the general message for
// the error code is used. Both cases yield narrow text for the trace.
std::string errorText(const _com_error& e) {
    const _bstr_t description = e.Description();
    return description.length() ? std::string(static_cast<const char*>(description)) : toUtf8(e.ErrorMessage());
}

}  // namespace

int32_t OrvoautDecorator::AddPolicy(std::string name, std::string product, std::string version, int32_t groupId,
                                    std::string installPath) {
    QLOG_TEXT(cctrace::Level::Info) << " addPolicy ... name = " << name;
    IOrvoPolicies2Ptr oPolicies2;
    GW_CREATE_INSTANCE(oPolicies2, "orvoaut.OrvoPolicies2");
    bindToMain(oPolicies2);
    IOrvoParamsPtr pPolicy;
    GW_CREATE_INSTANCE(pPolicy, "orvoaut.OrvoParams");
    // The calls nest, so they run from the inside out: name, product, version, group and finally
    // the active mark, each working on the container the previous one returned.
    setPolicyParamActive(setPolicyParamGroupId(
        setPolicyParamText(setPolicyParamText(setPolicyParamName(pPolicy, toWide(name)), "TQPOL_PRODUCT", product),
                           "TQPOL_VERSION", version),
        groupId));

    // Both templates before the policy: a policy is never left without the sections it needs.
    const PolicyTemplateFiles* files = templateFilesOf(product);
    // Both stay null for a product without templates, and the policy is then created without any
    // section being filled.
    IOrvoParamsPtr mainTemplate, eventTemplate;
    if (files) {
        mainTemplate = loadPolicyTemplate(*gSerializer, installPath, files->main);
        eventTemplate = loadPolicyTemplate(*gSerializer, installPath, files->events);
    }

    // The first change on the server. The id it returns is needed to reach the new policy's
    // storage, so the sections can be filled only after this call.
    const LONG policyId = oPolicies2->AddPolicy(pPolicy);
    if (files) {
        IOrvoSettingsStoragePtr storage = oPolicies2->GetPolicySettings(policyId);
        const _bstr_t productText(toWide(product).c_str()), versionText(toWide(version).c_str());
        fillSection(storage, productText, versionText, kMainSection, mainTemplate);
        fillSection(storage, productText, versionText, kEventSection, eventTemplate);
    }
    QLOG_TEXT(cctrace::Level::Info) << "... addPolicy policyId=" << static_cast<int32_t>(policyId);
    return policyId;
}

void OrvoautDecorator::GetPolicyGeneral(std::ostream& out, int32_t policyId) {
    IOrvoPoliciesPtr oPolicies;
    GW_CREATE_INSTANCE(oPolicies, "orvoaut.OrvoPolicies");
    bindToMain(oPolicies);
    std::ostringstream text;
    // There is no catch here: unlike in GetPolicySettings, a failed read reaches the caller as an
    // exception.
    bvclient::parametersToJSON(text, oPolicies->GetPolicyData(policyId));
    out << text.str();
}

void OrvoautDecorator::GetPolicySettings(std::ostream& out, std::string product, std::string version,
                                         int32_t policyId) {
    IOrvoPolicies2Ptr oPolicies2;
    GW_CREATE_INSTANCE(oPolicies2, "orvoaut.OrvoPolicies2");
    bindToMain(oPolicies2);
    // Fetched outside the try block, so a failure to get the policy's storage is raised, whereas a
    // failure to read the section is only logged and leaves `out` empty.
    IOrvoSettingsStoragePtr storage = oPolicies2->GetPolicySettings(policyId);
    try {
        std::ostringstream text;
        bvclient::parametersToJSON(text, storage->Read(toWide(product).c_str(), toWide(version).c_str(), kMainSection),
                                   kSettingsHidden);
        out << text.str();
    } catch (...) {
        QLOG_DEBUG << "GetPolicySettings name = " << product << " version = " << version << " - error!!!";
    }
}

// A reader that may also write: when the main section does not exist, a default one is created.
// That call writes nothing to `out`; the default becomes visible at the next read.
void OrvoautDecorator::GetPolicyUMDMSettings(std::ostream& out, int32_t policyId) {
    IOrvoPolicies2Ptr oPolicies2;
    GW_CREATE_INSTANCE(oPolicies2, "orvoaut.OrvoPolicies2");
    bindToMain(oPolicies2);
    IOrvoSettingsStoragePtr storage = oPolicies2->GetPolicySettings(policyId);
    try {
        std::ostringstream text;
        bvclient::parametersToJSON(text, storage->Read(kUmdmProduct, "1.0", kMainSection), kSettingsHidden);
        out << text.str();
        return;
    } catch (const _com_error& e) {
        // Only a section that does not exist gets the default: one that exists but cannot be read now
        // keeps its settings.
        if (e.Error() != ORVO_E_SECTION_NOT_FOUND) throw;
    }
    // The default holds an unlocked state and an empty TQPRSS_Val. The empty container matters,
    // because the import and export of iOS settings raise an error when TQPRSS_Val is missing.
    IOrvoParamsPtr defaults =
        gateway::objectOf<IOrvoParamsPtr>(bvclient::comFromString("{\"TQPRSS_Mnd\":false,\"TQPRSS_Val\":{}}"));
    // Replace refuses a section that does not exist.
    fillSection(storage, kUmdmProduct, "1.0", kMainSection, defaults);
}

void OrvoautDecorator::GetPolicyEventSettings(std::ostream& out, int32_t policyId) {
    IOrvoPolicies2Ptr oPolicies2;
    GW_CREATE_INSTANCE(oPolicies2, "orvoaut.OrvoPolicies2");
    bindToMain(oPolicies2);
    std::ostringstream text;
    // Product, version and section are fixed here, so the result depends on the policy id alone.
    // Errors from the storage or the conversion go up to the caller.
    bvclient::parametersToJSON(
        text, oPolicies2->GetPolicySettings(policyId)->Read(kMobileProduct, "9.1.0.0", kEventSection), kSettingsHidden);
    out << text.str();
}

void OrvoautDecorator::GetMobileContainer(std::ostream& out) {
    IOrvoPackagesPtr oPackages;
    GW_CREATE_INSTANCE(oPackages, "orvoaut.OrvoPackages");
    bindToMain(oPackages);
    std::ostringstream text;
    bvclient::collectionToJSON(text, oPackages->GetExecutablePackages(-1));
    out << text.str();
}

void OrvoautDecorator::GetMobileLicenses(std::ostream& out) {
    QLOG_DEBUG << "GetMobileLicenses ...";
    // Holds the fields to return, the order and the options; it must stay alive until FindLicenses
    // has used all three.
    const gateway::UnsortedSearchArguments search = gateway::unsortedSearchArguments(getLicenseFields());
    QLOG_DEBUG << "GetMobileLicenses 1";
    QLOG_DEBUG << "GetMobileLicenses 2";
    IOrvoLicensePtr oLicenses;
    GW_CREATE_INSTANCE(oLicenses, "orvoaut.OrvoLicense");
    bindToMain(oLicenses);
    IOrvoResultSetPtr found = oLicenses->FindLicenses(search.oFileds2Return, search.oFileds2Order, search.oOptions);
    const LONG count = found->GetCount();
    QLOG_DEBUG << "GetMobileLicenses count" << static_cast<int32_t>(count);
    // With no license found nothing is written, not even an empty JSON array, so the caller has to
    // accept empty output.
    if (count > 0) {
        std::ostringstream text;
        // The whole result is fetched as one chunk, from index 0 with the full count.
        bvclient::collectionToJSON(text, found->GetItemsChunk(0, count));
        out << text.str();
    }
    QLOG_DEBUG << "...GetMobileLicenses";
}

void OrvoautDecorator::SetPolicySettings(int32_t policyId, std::string product, std::string version, std::string json,
                                         std::string section) {
    QLOG_DEBUG << "OrvoautDecorator::SetPolicySettings called.";
    IOrvoPolicies2Ptr oPolicies2;
    GW_CREATE_INSTANCE(oPolicies2, "orvoaut.OrvoPolicies2");
    bindToMain(oPolicies2);
    // Parsed before the storage is fetched, so a malformed text ends the call with nothing
    // changed. The section comes from the caller here, whereas GetPolicySettings reads
    // kMainSection only.
    IOrvoParamsPtr settings = gateway::paramsFromRequestJson(json, "settings");
    oPolicies2->GetPolicySettings(policyId)->Update(toWide(product).c_str(), toWide(version).c_str(),
                                                    toWide(section).c_str(), settings);
}

void OrvoautDecorator::UpdatePolicyData(int32_t policyId, std::string json) {
    IOrvoPoliciesPtr oPolicies;
    GW_CREATE_INSTANCE(oPolicies, "orvoaut.OrvoPolicies");
    bindToMain(oPolicies);
    // The argument is evaluated before the call, so a text that cannot be parsed never reaches
    // UpdatePolicy.
    oPolicies->UpdatePolicy(policyId, gateway::paramsFromRequestJson(json, "general"));
}

// ---- Policy profiles ----

void OrvoautDecorator::GetPolicyProfilesPriorities(std::ostream& out, int32_t nPolicyID, std::string /*key*/) {
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
    // The server call sits inside the body passed on, so its failure is logged and absorbed
    // together with conversion errors. The same holds for the three readers that follow.
    readProfileText(out, "GetPolicyProfilesPriorities", nPolicyID, [&](std::ostream& text) {
        bvclient::collectionToJSON(text, oPolicyProfiles->GetPriorities(nPolicyID));
    });
}

void OrvoautDecorator::GetPolicyProfilesEnums(std::ostream& out, int32_t nPolicyID, std::string /*key*/) {
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
    readProfileText(out, "GetPolicyProfilesEnums", nPolicyID, [&](std::ostream& text) {
        bvclient::parametersToJSON(text, oPolicyProfiles->EnumProfiles(nPolicyID));
    });
}

void OrvoautDecorator::GetPolicyProfile(std::ostream& out, int32_t nPolicyID, std::string name, std::string /*key*/) {
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
    readProfileText(out, "GetPolicyProfile", nPolicyID, [&](std::ostream& text) {
        // The hidden flag is passed because a profile may contain secrets; without it the
        // converter's dump lines could carry them into the trace.
        bvclient::parametersToJSON(text, oPolicyProfiles->GetProfile(nPolicyID, toWide(name).c_str()), kSettingsHidden);
    });
}

void OrvoautDecorator::GetPolicyProfileSettings(std::ostream& out, int32_t nPolicyID, std::string name,
                                                std::string /*key*/) {
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
    readProfileText(out, "GetPolicyProfileSettings", nPolicyID, [&](std::ostream& text) {
        // GetProfileSettings returns a storage and not a parameter container, hence the converter
        // for section descriptors in place of parametersToJSON.
        bvclient::sectionDescriptorsToJSON(text, oPolicyProfiles->GetProfileSettings(nPolicyID, toWide(name).c_str()));
    });
}

void OrvoautDecorator::PutPolicyProfilesPriorities(std::ostream& /*out*/, int32_t nPolicyID, std::string names,
                                                   std::string /*key*/) {
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
    changeProfile("PutPolicyProfilesPriorities", nPolicyID, [&] {
        IOrvoCollectionPtr order =
            gateway::collectionFromRequestJson(names, "TBV_POLICY_PROF_NAMES", gateway::EmptyJson::EmptyContainer);
        // The raw_ form reports failure through its HRESULT and does not throw. checkCall turns a
        // failed result into an exception; without it changeProfile would take a refused order for
        // a success.
        qcom::checkCall(oPolicyProfiles->raw_PutPriorities(nPolicyID, order), oPolicyProfiles,
                        IOrvoPolicyProfiles::iid);
    });
}

void OrvoautDecorator::RenamePolicyProfile(std::ostream& /*out*/, int32_t nPolicyID, std::string oldName,
                                           std::string newName, std::string /*key*/) {
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
    // Body runs inside changeProfile, so a rename the server refuses is logged with the policy id
    // and then raised to the caller.
    changeProfile("RenamePolicyProfile", nPolicyID,
                  [&] { oPolicyProfiles->RenameProfile(nPolicyID, toWide(oldName).c_str(), toWide(newName).c_str()); });
}

void OrvoautDecorator::DeletePolicyProfile(std::ostream& /*out*/, int32_t nPolicyID, std::string name,
                                           std::string /*key*/) {
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
    changeProfile("DeletePolicyProfile", nPolicyID,
                  [&] { oPolicyProfiles->DeleteProfile(nPolicyID, toWide(name).c_str()); });
}

void OrvoautDecorator::UpdatePolicyProfilePriorities(std::ostream& /*out*/, int32_t nPolicyID, std::string name,
                                                     std::string attributes, std::string /*key*/) {
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
    // Parsing is part of the body, so a bad attribute text is logged with the policy id as well,
    // and it stops the update before the server is called.
    changeProfile("UpdatePolicyProfilePriorities", nPolicyID, [&] {
        IOrvoParamsPtr container =
            gateway::paramsFromRequestJson(attributes, "TBV_POLICY_PROF_ATTRS", gateway::EmptyJson::EmptyContainer);
        oPolicyProfiles->UpdateProfile(nPolicyID, toWide(name).c_str(), container);
    });
}

void OrvoautDecorator::AddPolicyProfile(std::ostream& /*out*/, int32_t nPolicyID, std::string name,
                                        std::string attributes, std::string /*key*/, std::string /*installPath*/,
                                        std::string profileData) {
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
    // The order is: parse both texts, create the profile, create its section, write the data. A
    // failure after the profile exists removes it again, and every failure that is logged here is
    // also raised.
    try {
        // Both texts before the profile: a text the server would never get leaves no profile behind.
        IOrvoParamsPtr attributesContainer =
            gateway::paramsFromRequestJson(attributes, "TBV_POLICY_PROF_ATTRS", gateway::EmptyJson::EmptyContainer);
        // Profile contents carry secrets (passwords, certificates): only their size is logged.
        QLOG_DEBUG << "Dump of constructed from received parameters com object: <<hidden> " << attributes.size()
                   << " bytes>";
        IOrvoParamsPtr data =
            gateway::paramsFromRequestJson(profileData, "PROFILE_DATA", gateway::EmptyJson::EmptyContainer);
        // Converted once and used for both the creation and the removal, so the clean-up addresses
        // exactly the name that was added.
        const _bstr_t profileName(toWide(name).c_str());
        IOrvoSettingsStoragePtr storage = oPolicyProfiles->AddProfile(nPolicyID, profileName, attributesContainer);
        QLOG_DEBUG << "Read IOrvoCollectionPtr dump: <<hidden> " << profileData.size() << " bytes>";
        try {
            QLOG_DEBUG << "Creating section...";
            // A new profile's section is created first and then updated; both calls sit in the
            // inner try block, so a failure of either one removes the profile.
            storage->CreateSection(kUmdmProduct, "1.0", kMainSection);
            QLOG_DEBUG << "Replacing its data...";
            storage->Update(kUmdmProduct, "1.0", kMainSection, data);
        } catch (...) {
            // A profile without its section would block a retry under the same name.
            try {
                // The removal has its own handler because a COM error from it would otherwise
                // replace the error that caused it. Once that handler is done, the throw below
                // passes on the first failure.
                oPolicyProfiles->DeleteProfile(nPolicyID, profileName);
            } catch (const _com_error& e) {
                QLOG_DEBUG << "AddPolicyProfile: the new profile could not be removed: " << errorText(e);
            }
            throw;
        }
        QLOG_DEBUG << "Finished.";
    } catch (const std::exception& e) {
        QLOG_DEBUG << "AddPolicyProfile nPolicyID = " << nPolicyID << " - error: " << e.what();
        // Two handlers are needed since _com_error does not derive from std::exception. An
        // exception of any other type passes through without a log line.
        throw;
    } catch (const _com_error& e) {
        QLOG_DEBUG << "AddPolicyProfile nPolicyID = " << nPolicyID << " - error: " << errorText(e);
        throw;
    }
}

// Changes a profile's settings, its general attributes or both. An empty text means that part is
// left alone, and with both empty nothing is written.
void OrvoautDecorator::SetAndUpdatePolicyProfileSettings(int32_t nPolicyID, std::string product, std::string version,
                                                         std::string settings, std::string general, std::string name) {
    QLOG_DEBUG << "SetAndUpdatePolicyProfileSettings started.";
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
    // Fetched even when only `general` is given, so a failure to reach the profile's storage ends
    // the call before either write.
    IOrvoSettingsStoragePtr storage = oPolicyProfiles->GetProfileSettings(nPolicyID, toWide(name).c_str());
    // Both texts before the first write: a bad "general" never leaves the section written alone.
    IOrvoParamsPtr settingsContainer, generalContainer;
    // The container stays null when its text is empty, which is why the writes below repeat the
    // same test before using it.
    if (!settings.empty()) settingsContainer = gateway::paramsFromRequestJson(settings, "settings");
    if (!general.empty()) generalContainer = gateway::paramsFromRequestJson(general, "general");
    if (!settings.empty()) {
        QLOG_DEBUG << "!settings.empty()";
        QLOG_DEBUG << "Replacing .MainSection in oSettingsStorage...";
        // The settings are written first; if this call fails, the attributes are not sent.
        storage->Update(toWide(product).c_str(), toWide(version).c_str(), kMainSection, settingsContainer);
        QLOG_DEBUG << "Done.";
    }
    if (!general.empty()) {
        QLOG_DEBUG << "!general.empty()";
        QLOG_DEBUG << "!general.empty() 1";
        QLOG_DEBUG << "!general.empty() 2";
        oPolicyProfiles->UpdateProfile(nPolicyID, toWide(name).c_str(), generalContainer);
    }
}

// ---- iOS settings as Apple configuration profiles ----

namespace {

// Together these names describe the nesting used below: the section holds TQPRSS_Val, and that
// container holds "iOS" and "ActiveSync" side by side.
const wchar_t* const kValues = L"TQPRSS_Val";
const wchar_t* const kIosItem = L"iOS";
const wchar_t* const kActiveSyncItem = L"ActiveSync";

// The item as a parameter container. An item that is missing, or an object of another kind, raises
// E_POINTER (what the first call through the empty pointer would); a text or a number raises the
// conversion's error.
IOrvoParamsPtr paramsItem(const IOrvoParamsPtr& container, const wchar_t* name) {
    IOrvoParamsPtr item = gateway::objectOf<IOrvoParamsPtr>(container->GetItem(name));
    if (!item) _com_issue_error(E_POINTER);
    return item;
}

// The same, except that a missing item gives null.
IOrvoParamsPtr optionalParamsItem(const IOrvoParamsPtr& container, const wchar_t* name) {
    const _variant_t value = container->GetItem(name);
    // Only VT_EMPTY counts as missing, and it is tested before the conversion. An item that is
    // there but has the wrong kind still raises an error, so damaged settings are not mistaken for
    // absent ones.
    if (value.vt == VT_EMPTY) return nullptr;
    IOrvoParamsPtr item = gateway::objectOf<IOrvoParamsPtr>(value);
    if (!item) _com_issue_error(E_POINTER);
    return item;
}

// Profile contents carry Wi-Fi, VPN and mail secrets: the trace gets their size only.
std::string hiddenSize(size_t bytes) { return "<hidden, " + std::to_string(bytes) + " bytes>"; }

template <class Writer>
std::string hiddenText(IOrvoParams* params, Writer write) {
    // The full text is produced just to measure it and is then dropped. The `true` keeps the
    // converter from tracing the contents itself. `params` is handed on unchecked, so callers test
    // it first.
    std::ostringstream text;
    write(text, params, true);
    return hiddenSize(text.str().size());
}

[[noreturn]] void importFailed(const std::string& why) {
    QLOG_DEBUG << "Error: " << why;
    BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError() << cgictl::Error::errinfo_message(why));
}

// The container's typed JSON read back as a JSON value. Text that does not read back fails the import
// before anything is written: a partial value would drop settings.
bvclient::JsonDocument typedJsonOf(IOrvoParams* params, const char* what) {
    // Going through text turns a COM container into a value that the JSON merge can work on, with
    // the types kept in the text. `what` is a plural phrase that completes the error message.
    std::ostringstream text;
    bvclient::parametersToTypedJSON(text, params, true);
    bvclient::JsonDocument document;
    try {
        bvclient::parseJson(text.str(), document);
    } catch (const bvclient::JsonParseError& e) {
        importFailed(std::string("The ") + what + " do not read back as JSON: " + e.what());
    }
    return document;
}

// The stored settings with the profile's: the stored locks where both hold a setting.
bvclient::JsonDocument mergeWithStored(const bvclient::JsonDocument& imported, const IOrvoParamsPtr& storedIos) {
    // Wraps the stored iOS settings in the same layout as the imported ones. The result is
    // {"TQPRSS_Mnd":false,"TQPRSS_Val":{"iOS":{...}}}, or an empty TQPRSS_Val when nothing was
    // stored, so the merge gets two documents of the same shape.
    bvclient::JsonDocument stored(rapidjson::kObjectType);
    auto& allocator = stored.GetAllocator();
    bvclient::JsonValue values(rapidjson::kObjectType);
    if (storedIos) {
        const bvclient::JsonDocument old = typedJsonOf(storedIos, "stored settings");
        // A deep copy into the allocator of `stored` is required: `old` is destroyed at the end of
        // this block, and values that still pointed into its memory would dangle.
        values.AddMember("iOS", bvclient::JsonValue(old, allocator), allocator);
    }
    stored.AddMember("TQPRSS_Mnd", false, allocator);
    // AddMember moves `values` into the document and leaves it null, so this must come after the
    // iOS member was added.
    stored.AddMember("TQPRSS_Val", values, allocator);
    QLOG_DEBUG << "Merging jsons...";
    try {
        return bvclient::mergeHelperJSONs(stored, imported);
    } catch (const bvclient::HelperJsonMergeError& e) {
        // Answering success without the stored locks would lose them unnoticed.
        importFailed(e.what());
    }
}

// Copies into `target` every item of `source` but `skipped`, containers as deep copies.
void copyItemsExcept(const IOrvoParamsPtr& source, const IOrvoParamsPtr& target, const wchar_t* skipped) {
    // The enumerator yields the item names, and each value is then fetched by its name.
    IEnumVARIANTPtr names(source->Get_NewEnum());
    if (!names) _com_issue_error(E_NOINTERFACE);
    for (;;) {
        // Declared inside the loop, so each name is released before the next; Next writes into the
        // variant without freeing what it held.
        _variant_t name;
        ULONG fetched = 0;
        if (names->Next(1, &name, &fetched) != S_OK || fetched != 1) break;
        if (name.vt == VT_BSTR && std::wstring_view(name.bstrVal) == skipped) continue;
        _variant_t value = source->GetItem(name);
        // A parameter container is cloned so that later changes to `target` do not reach `source`.
        // Plain values are put as they are, and an object without the IOrvoParams interface is
        // passed on by reference.
        if (value.vt == VT_DISPATCH && value.pdispVal) {
            IOrvoParamsPtr container;
            if (SUCCEEDED(value.pdispVal->QueryInterface(IOrvoParams::iid, reinterpret_cast<void**>(&container))))
                value = _variant_t(IDispatchPtr(container->Clone()));
        }
        // An item of the same name already in `target` is overwritten, so the source wins. The
        // import relies on this to restore the stored lock over the merged one.
        target->PutItem(name, value);
    }
}

}  // namespace

// Gives the storage behind the policy itself, for import and export alike; iosProfileStorage is
// the counterpart for a named profile. With both returning the same interface, the shared bodies
// need not know which one they work on.
IOrvoSettingsStoragePtr OrvoautDecorator::iosPolicyStorage(int32_t policyId) {
    QLOG_DEBUG << "Creating OrvoPolicies2 instance...";
    IOrvoPolicies2Ptr oPolicies2;
    GW_CREATE_INSTANCE(oPolicies2, "orvoaut.OrvoPolicies2");
    QLOG_DEBUG << "Setting AdmServer...";
    bindToMain(oPolicies2);
    QLOG_DEBUG << "Getting oSettingsStorage...";
    return oPolicies2->GetPolicySettings(policyId);
}

IOrvoSettingsStoragePtr OrvoautDecorator::iosProfileStorage(int32_t policyId, const std::string& profileName) {
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
    return oPolicyProfiles->GetProfileSettings(policyId, _bstr_t(toWide(profileName).c_str()));
}

void OrvoautDecorator::ImportPolicyFromPlistXML(std::ostream& /*out*/, std::string plistText, int32_t policyId) {
    IOrvoSettingsStoragePtr storage = iosPolicyStorage(policyId);
    QLOG_DEBUG << "Importing...";
    ImportPolicyStorageFromPlistXML(storage, std::move(plistText));
}

void OrvoautDecorator::ImportPolicyFromPlistXMLToPolicyProfile(std::ostream& /*out*/, std::string profileName,
                                                               std::string plistText, int32_t policyId) {
    QLOG_DEBUG << "ImportPolicyFromPlistXMLToPolicyProfile started.";
    ImportPolicyStorageFromPlistXML(iosProfileStorage(policyId, profileName), std::move(plistText));
}

// Converts the profile, reads the stored section, merges the two and writes once at the end. Each
// step before that write can raise an error, and the stored settings are then unchanged.
void OrvoautDecorator::ImportPolicyStorageFromPlistXML(IOrvoSettingsStoragePtr storage, std::string plistText) {
    QLOG_DEBUG << "Creating com from received file content...";
    const IOrvoParamsPtr imported = gateway::objectOf<IOrvoParamsPtr>(bvclient::readPlistAsHelperJSON(plistText));
    if (!imported) _com_issue_error(E_POINTER);
    QLOG_DEBUG << "Done.";
    // Done before the storage is read, so a profile that does not survive the conversion to JSON
    // fails without a server call.
    const bvclient::JsonDocument importedJson = typedJsonOf(imported, "imported settings");

    QLOG_DEBUG << "Save ActiveSync first. Reading MainSection...";
    // The main section must already exist, since Read raises an error for a missing one.
    // GetPolicyUMDMSettings is the method that creates it with default contents.
    const IOrvoParamsPtr section = storage->Read(kUmdmProduct, "1.0", kMainSection);
    QLOG_DEBUG << "Reading TQPRSS_Val...";
    const IOrvoParamsPtr stored = paramsItem(section, kValues);
    QLOG_DEBUG << "Reading ActiveSync...";
    // A section never written by the console (the default one) holds neither item: nothing to keep.
    const IOrvoParamsPtr activeSync = optionalParamsItem(stored, kActiveSyncItem);
    QLOG_DEBUG << "ActiveSync saved.";
    const IOrvoParamsPtr storedIos = optionalParamsItem(stored, kIosItem);

    // `storedIos` may be null here. The merge then has no stored iOS settings to compare with, and
    // the imported ones stand alone.
    const bvclient::JsonDocument merged = mergeWithStored(importedJson, storedIos);
    QLOG_DEBUG << "Done.";
    QLOG_DEBUG << "DUMP_OF_MERGING:<" << hiddenSize(bvclient::writeJson(merged).size()) << ">:DUMP_OF_MERGING.";

    QLOG_DEBUG << "Creating com object from merged json...";
    // Every text hidden from the reader's trace, as in the profile's own conversion.
    const IOrvoParamsPtr mergedObject =
        gateway::objectOf<IOrvoParamsPtr>(bvclient::ComFromStringCreator<0, 1>::processObject(merged, 1, true, true));
    if (!mergedObject) _com_issue_error(E_POINTER);
    QLOG_DEBUG << "Creation of com object from merged json finished.";
    QLOG_DEBUG << "merged_com_object created from json: " << hiddenText(mergedObject, bvclient::parametersToTypedJSON)
               << " merged_com_object";

    // For the trace only. The item itself is carried over by the copy of `stored` below, and a
    // null pointer has to be kept away from the converter.
    if (activeSync)
        QLOG_DEBUG << "activeSync Dump: <" << hiddenText(activeSync, bvclient::parametersToIndentedJSON) << ">";
    QLOG_DEBUG << "Cloning ActiveSync...";
    QLOG_DEBUG << "Writing ActiveSync...";
    // Only "iOS" is the profile's: ActiveSync, every other stored item and the section's own lock stay.
    copyItemsExcept(stored, paramsItem(mergedObject, kValues), kIosItem);
    // Example: the section holds TQPRSS_Mnd true and TQPRSS_Val with iOS and ActiveSync, while the
    // merged object holds TQPRSS_Mnd false and TQPRSS_Val with the new iOS only. The first copy
    // adds ActiveSync inside TQPRSS_Val. This one sets TQPRSS_Mnd back to true and skips
    // TQPRSS_Val, which would otherwise bring the old iOS settings back.
    copyItemsExcept(section, mergedObject, kValues);

    QLOG_DEBUG << "Calling Clear for oSettingsStorage with new object...";
    // The single write of the import. It passes the complete section, which is why the items to be
    // kept had to be copied into `mergedObject` first.
    storage->Clear(kUmdmProduct, "1.0", kMainSection, mergedObject);
    QLOG_DEBUG << "OrvoautDecorator::ImportPolicyFromPlistXML Done.";
}

void OrvoautDecorator::ExportPolicyToPlistXML(std::ostream& out, std::string folder, int32_t policyId) {
    IOrvoSettingsStoragePtr storage = iosPolicyStorage(policyId);
    QLOG_DEBUG << "Exporting...";
    ExportPolicyStorageToPlistXML(storage, out, std::move(folder));
}

void OrvoautDecorator::ExportPolicyToPlistXMLFromPolicyProfile(std::ostream& out, std::string profileName,
                                                               std::string folder, int32_t policyId) {
    QLOG_DEBUG << "ExportPolicyToPlistXMLFromPolicyProfile started.";
    // The storage is fetched before the shared body starts, so a failure to reach the profile is
    // raised before any file is touched.
    ExportPolicyStorageToPlistXML(iosProfileStorage(policyId, profileName), out, std::move(folder));
}

// Writes the iOS settings to a file in `folder` and puts the file's path, not its contents, into
// `out`.
void OrvoautDecorator::ExportPolicyStorageToPlistXML(IOrvoSettingsStoragePtr storage, std::ostream& out,
                                                     std::string folder) {
    // The name is fixed, so a second export into the same folder replaces the first one's file.
    // Exports that must exist side by side need separate folders.
    static const char* const kFileName = "temp.mobileconfig";
    const std::string path = cgictl::pathInFolder(folder, kFileName);
    QLOG_DEBUG << "ExportPolicyToPlistXML: Filename: <" << cgictl::traceablePath(path) << ">";
    QLOG_DEBUG << "Reading section .MainSection; TQUMDM_PRODUCT; 1.0...";
    const IOrvoParamsPtr section = storage->Read(kUmdmProduct, "1.0", kMainSection);
    QLOG_DEBUG << "GetItem TQPRSS_Val...";
    const IOrvoParamsPtr values = paramsItem(section, kValues);
    QLOG_DEBUG << "GetItem iOS...";
    // Required here, while the import treats it as optional: without stored iOS settings there is
    // nothing to export, and E_POINTER is raised before a file is written.
    const IOrvoParamsPtr ios = paramsItem(values, kIosItem);
    QLOG_DEBUG << "Starting parametersToXML conversion.";
    QLOG_DEBUG << "INITIAL_OBJECT: <" << hiddenText(ios, bvclient::parametersToTypedJSON) << "> INITIAL_OBJECT";
    // The XML is complete in memory before the file is replaced, so a failed conversion leaves an
    // earlier file as it was.
    const std::string xml = bvclient::parametersToXML(ios);
    QLOG_DEBUG << "XML CONTENT THAT WILL BE SAVED TO FILE: <" << hiddenSize(xml.size()) << ">";
    try {
        // The path is given out only for a whole file: a part of a profile must never be served.
        cgictl::replaceFileInFolder(folder, kFileName, xml);
        out << path;
        QLOG_DEBUG << "File have been created. You can serve it now.";
    } catch (const std::system_error& e) {
        // A failed write is journaled and logged but not raised. The caller recognizes it by the
        // missing path in `out`, so empty output must be treated as a failed export.
        cgictl::journalStorageFailure(cgictl::StorageFailure::WriteFile, "can't write the profile", path,
                                      e.code().message());
        QLOG_ERROR << "Can't open the file <" << cgictl::traceablePath(path) << "> so can't serve it.";
        QLOG_DEBUG << "Reason: " << e.what();
    }
    QLOG_DEBUG << "OrvoautDecorator::ExportPolicyToPlistXML Done.";
}
