#pragma once

#include "pipeline/CommandCreator.h"

namespace cgictl {

// Adds the rows of the request-level session commands to the command creator's table:
// "userLogin", "kerberosLogin", "userLogout", "getProductVersion", "GetBrivaneVersion", "getUserName",
// "addPolicy", "changePassword", "createEnrollmentPackageMDM", the serving commands "getPackageDataMDM",
// "getPackageDataQRMDM" and "exportPolicyToPlistXML", and CommandDefaultActions for every action that
// no row lists.
// Call once while the table is being filled, before the session manager is built.
void addSessionCommands(CommandTable& table);

}  // namespace cgictl
