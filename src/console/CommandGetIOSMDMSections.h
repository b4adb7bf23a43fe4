#pragma once
// Server-level commands that answer one iOS device-management section ("TQIOSMDM" "1.0.0.0") of the
// host named by "HOST_ID" (required) as "Content-Type: application/json\r\n\r\n" followed by the
// section's compact JSON: no "action", no "data". The head is written first, so a missing "HOST_ID" or
// a failing read leaves it alone. Each is made for one request and run once (iBVCommand).

#include "console/iBVCommand.h"

// The common run; the subclasses name their section.
class CommandIOSMDMSection : public iBVCommand {
public:
    CommandIOSMDMSection(cgictl::CGI* request, const char* section) : iBVCommand(request), sectionName(section) {}
    void execute(BVClient& client, std::ostream& out) override;

private:
    const char* sectionName;
};

// "getAppManagementInfsIOSMDM"
class CommandGetAppManagementInfsIOSMDM : public CommandIOSMDMSection {
public:
    explicit CommandGetAppManagementInfsIOSMDM(cgictl::CGI* request)
        : CommandIOSMDMSection(request, "TQIOSMDM_APP_MANAGEMENT_INFS") {}
};

// "getCertificatesIOSMDM"
class CommandGetCertificatesIOSMDM : public CommandIOSMDMSection {
public:
    explicit CommandGetCertificatesIOSMDM(cgictl::CGI* request)
        : CommandIOSMDMSection(request, "TQIOSMDM_CERTIFICATES") {}
};

// "getCommonSettingsIOSMDM"
class CommandGetCommonSettingsIOSMDM : public CommandIOSMDMSection {
public:
    explicit CommandGetCommonSettingsIOSMDM(cgictl::CGI* request)
        : CommandIOSMDMSection(request, "TQIOSMDM_COMMON_SETTINGS") {}
};

// "getConfProfilesIOSMDM"
class CommandGetConfProfilesIOSMDM : public CommandIOSMDMSection {
public:
    explicit CommandGetConfProfilesIOSMDM(cgictl::CGI* request)
        : CommandIOSMDMSection(request, "TQIOSMDM_CONF_PROFILES") {}
};

// "getConnectionSettingsIOSMDM"
class CommandGetConnectionSettingsIOSMDM : public CommandIOSMDMSection {
public:
    explicit CommandGetConnectionSettingsIOSMDM(cgictl::CGI* request)
        : CommandIOSMDMSection(request, "TQIOSMDM_CONNECTION_SETTINGS") {}
};

// "getProvProfilesIOSMDM"
class CommandGetProvProfilesIOSMDM : public CommandIOSMDMSection {
public:
    explicit CommandGetProvProfilesIOSMDM(cgictl::CGI* request)
        : CommandIOSMDMSection(request, "TQIOSMDM_PROV_PROFILES") {}
};
