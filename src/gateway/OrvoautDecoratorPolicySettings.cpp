#include <sstream>

#include "convert/BVComFromStrings.h"
#include "convert/BVComToJSON.h"
#include "convert/ComOnFileSystemSerializer.h"
#include "frame/TextConversion.h"
#include "gateway/JsonContainers.h"
#include "gateway/MethodFrame.h"
#include "gateway/PolicyParamSetters.h"
#include "gateway/RowFill.h"
#include "orvoaut/IOrvoLicense.h"
#include "orvoaut/IOrvoPackages.h"
#include "orvoaut/IOrvoPolicies.h"
#include "orvoaut/IOrvoPolicyProfiles.h"
#include "records/AttributeLists.h"

namespace {

const char* const kUmdmProduct = "TQUMDM_PRODUCT";
const char* const kMobileProduct = "TQMOBILE";
const char* const kMainSection = ".MainSection";
const char* const kEventSection = "TQEVP_NF_SECTION";

struct PolicyTemplateFiles {
    const char* main;
    const char* events;
};

// The template files of the product's sections; none for a product the console fills nothing for.
const PolicyTemplateFiles* templateFilesOf(const std::string& product) {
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
    const std::string path = installPath + (installPath.back() == '/' ? "" : "/") + file;
    IOrvoParamsPtr content;
    try {
        content = serializer.load(path);
    } catch (const std::exception& e) {
        templateFailed(e.what());
    } catch (const _com_error&) {
        content = nullptr;
    }
    if (!content) templateFailed("The policy template " + path + " holds no JSON object.");
    return content;
}

void fillSection(IOrvoSettingsStorage* storage, const _bstr_t& product, const _bstr_t& version, const char* section,
                 IOrvoParams* content) {
    storage->CreateSection(product, version, section);
    storage->Replace(product, version, section, content);
}

// A profile reader's steps after the binding: the text goes out whole or not at all; a failure is logged
// and absorbed.
template <class Body>
void readProfileText(std::ostream& out, const char* operation, int32_t nPolicyID, Body&& body) {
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
        throw;
    }
}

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
    setPolicyParamActive(setPolicyParamGroupId(
        setPolicyParamText(setPolicyParamText(setPolicyParamName(pPolicy, toWide(name)), "TQPOL_PRODUCT", product),
                           "TQPOL_VERSION", version),
        groupId));

    // Both templates before the policy: a policy is never left without the sections it needs.
    const PolicyTemplateFiles* files = templateFilesOf(product);
    IOrvoParamsPtr mainTemplate, eventTemplate;
    if (files) {
        mainTemplate = loadPolicyTemplate(*gSerializer, installPath, files->main);
        eventTemplate = loadPolicyTemplate(*gSerializer, installPath, files->events);
    }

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
    bvclient::parametersToJSON(text, oPolicies->GetPolicyData(policyId));
    out << text.str();
}

void OrvoautDecorator::GetPolicySettings(std::ostream& out, std::string product, std::string version,
                                         int32_t policyId) {
    IOrvoPolicies2Ptr oPolicies2;
    GW_CREATE_INSTANCE(oPolicies2, "orvoaut.OrvoPolicies2");
    bindToMain(oPolicies2);
    IOrvoSettingsStoragePtr storage = oPolicies2->GetPolicySettings(policyId);
    try {
        std::ostringstream text;
        bvclient::parametersToJSON(text, storage->Read(toWide(product).c_str(), toWide(version).c_str(), kMainSection));
        out << text.str();
    } catch (...) {
        QLOG_DEBUG << "GetPolicySettings name = " << product << " version = " << version << " - error!!!";
    }
}

void OrvoautDecorator::GetPolicyUMDMSettings(std::ostream& out, int32_t policyId) {
    IOrvoPolicies2Ptr oPolicies2;
    GW_CREATE_INSTANCE(oPolicies2, "orvoaut.OrvoPolicies2");
    bindToMain(oPolicies2);
    IOrvoSettingsStoragePtr storage = oPolicies2->GetPolicySettings(policyId);
    try {
        std::ostringstream text;
        bvclient::parametersToJSON(text, storage->Read(kUmdmProduct, "1.0", kMainSection));
        out << text.str();
        return;
    } catch (const _com_error& e) {
        // Only a section that does not exist gets the default: one that exists but cannot be read now
        // keeps its settings.
        if (e.Error() != ORVO_E_SECTION_NOT_FOUND) throw;
    }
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
    bvclient::parametersToJSON(text,
                               oPolicies2->GetPolicySettings(policyId)->Read(kMobileProduct, "9.1.0.0", kEventSection));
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
    IOrvoCollectionPtr oFileds2Return;
    GW_CREATE_INSTANCE(oFileds2Return, "orvoaut.OrvoCollection");
    IOrvoCollectionPtr oFileds2Order;
    GW_CREATE_INSTANCE(oFileds2Order, "orvoaut.OrvoCollection");
    IOrvoParamsPtr oOptions;
    GW_CREATE_INSTANCE(oOptions, "orvoaut.OrvoParams");
    QLOG_DEBUG << "GetMobileLicenses 1";
    putFieldNames(oFileds2Return, getLicenseFields());
    QLOG_DEBUG << "GetMobileLicenses 2";
    IOrvoLicensePtr oLicenses;
    GW_CREATE_INSTANCE(oLicenses, "orvoaut.OrvoLicense");
    bindToMain(oLicenses);
    IOrvoResultSetPtr found = oLicenses->FindLicenses(oFileds2Return, oFileds2Order, oOptions);
    const LONG count = found->GetCount();
    QLOG_DEBUG << "GetMobileLicenses count" << static_cast<int32_t>(count);
    if (count > 0) {
        std::ostringstream text;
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
    IOrvoParamsPtr settings = gateway::paramsFromRequestJson(json, "settings");
    oPolicies2->GetPolicySettings(policyId)->Update(toWide(product).c_str(), toWide(version).c_str(),
                                                    toWide(section).c_str(), settings);
}

void OrvoautDecorator::UpdatePolicyData(int32_t policyId, std::string json) {
    IOrvoPoliciesPtr oPolicies;
    GW_CREATE_INSTANCE(oPolicies, "orvoaut.OrvoPolicies");
    bindToMain(oPolicies);
    oPolicies->UpdatePolicy(policyId, gateway::paramsFromRequestJson(json, "general"));
}

// ---- Policy profiles ----

void OrvoautDecorator::GetPolicyProfilesPriorities(std::ostream& out, int32_t nPolicyID, std::string /*key*/) {
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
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
        bvclient::parametersToJSON(text, oPolicyProfiles->GetProfile(nPolicyID, toWide(name).c_str()));
    });
}

void OrvoautDecorator::GetPolicyProfileSettings(std::ostream& out, int32_t nPolicyID, std::string name,
                                                std::string /*key*/) {
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
    readProfileText(out, "GetPolicyProfileSettings", nPolicyID, [&](std::ostream& text) {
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
        qcom::checkCall(oPolicyProfiles->raw_PutPriorities(nPolicyID, order), oPolicyProfiles,
                        IOrvoPolicyProfiles::iid);
    });
}

void OrvoautDecorator::RenamePolicyProfile(std::ostream& /*out*/, int32_t nPolicyID, std::string oldName,
                                           std::string newName, std::string /*key*/) {
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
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
    try {
        // Both texts before the profile: a text the server would never get leaves no profile behind.
        IOrvoParamsPtr attributesContainer =
            gateway::paramsFromRequestJson(attributes, "TBV_POLICY_PROF_ATTRS", gateway::EmptyJson::EmptyContainer);
        // Profile contents carry secrets (passwords, certificates): only their size is logged.
        QLOG_DEBUG << "Dump of constructed from received parameters com object: <<hidden> " << attributes.size()
                   << " bytes>";
        IOrvoParamsPtr data =
            gateway::paramsFromRequestJson(profileData, "PROFILE_DATA", gateway::EmptyJson::EmptyContainer);
        const _bstr_t profileName(toWide(name).c_str());
        IOrvoSettingsStoragePtr storage = oPolicyProfiles->AddProfile(nPolicyID, profileName, attributesContainer);
        QLOG_DEBUG << "Read IOrvoCollectionPtr dump: <<hidden> " << profileData.size() << " bytes>";
        try {
            QLOG_DEBUG << "Creating section...";
            storage->CreateSection(kUmdmProduct, "1.0", kMainSection);
            QLOG_DEBUG << "Replacing its data...";
            storage->Update(kUmdmProduct, "1.0", kMainSection, data);
        } catch (...) {
            // A profile without its section would block a retry under the same name.
            try {
                oPolicyProfiles->DeleteProfile(nPolicyID, profileName);
            } catch (const _com_error& e) {
                QLOG_DEBUG << "AddPolicyProfile: the new profile could not be removed: " << errorText(e);
            }
            throw;
        }
        QLOG_DEBUG << "Finished.";
    } catch (const std::exception& e) {
        QLOG_DEBUG << "AddPolicyProfile nPolicyID = " << nPolicyID << " - error: " << e.what();
        throw;
    } catch (const _com_error& e) {
        QLOG_DEBUG << "AddPolicyProfile nPolicyID = " << nPolicyID << " - error: " << errorText(e);
        throw;
    }
}

void OrvoautDecorator::SetAndUpdatePolicyProfileSettings(int32_t nPolicyID, std::string product, std::string version,
                                                         std::string settings, std::string general, std::string name) {
    QLOG_DEBUG << "SetAndUpdatePolicyProfileSettings started.";
    IOrvoPolicyProfilesPtr oPolicyProfiles;
    GW_CREATE_INSTANCE(oPolicyProfiles, "orvoaut.OrvoPolicyProfiles");
    bindToMain(oPolicyProfiles);
    IOrvoSettingsStoragePtr storage = oPolicyProfiles->GetProfileSettings(nPolicyID, toWide(name).c_str());
    // Both texts before the first write: a bad "general" never leaves the section written alone.
    IOrvoParamsPtr settingsContainer, generalContainer;
    if (!settings.empty()) settingsContainer = gateway::paramsFromRequestJson(settings, "settings");
    if (!general.empty()) generalContainer = gateway::paramsFromRequestJson(general, "general");
    if (!settings.empty()) {
        QLOG_DEBUG << "!settings.empty()";
        QLOG_DEBUG << "Replacing .MainSection in oSettingsStorage...";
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
