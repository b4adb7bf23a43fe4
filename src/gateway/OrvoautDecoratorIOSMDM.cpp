// The settings sections of managed iOS devices, read from their hosts' settings.
#include <sstream>

#include "convert/BVComToJSON.h"
#include "frame/TextConversion.h"
#include "gateway/MethodFrame.h"
#include "orvoaut/api/IOrvoHosts2.h"

IOrvoParamsPtr OrvoautDecorator::getIOSMDMSection(std::string sectionName, std::string hostName,
                                                  std::string /*groupKey*/) {
    QLOG_DEBUG << "getIOSMDMSection started.";
    IOrvoHosts2Ptr oHosts;
    GW_CREATE_INSTANCE(oHosts, "orvoaut.OrvoHosts2");
    bindToMain(oHosts);
    IOrvoSettingsStoragePtr settings = oHosts->GetHostSettings(_bstr_t(toWide(hostName)), L"SS_SETTINGS");
    return settings->Read(L"TQIOSMDM", L"1.0.0.0", _bstr_t(toWide(sectionName)));
}

void OrvoautDecorator::GetIOSMDMSettingsSection(std::ostream& out, std::string sectionName, std::string hostName,
                                                std::string groupKey) {
    QLOG_DEBUG << "GetIOSMDMSettingsSection started.";
    IOrvoParamsPtr section = getIOSMDMSection(sectionName, hostName, groupKey);
    std::ostringstream text;
    // Profiles and certificates may hold passwords and keys: the content stays out of the trace.
    bvclient::parametersToJSON(text, section, true);
    QLOG_DEBUG << "GetIOSMDMSettingsSection: object content: <\n<hidden>\n>";
    out << text.str();
}
