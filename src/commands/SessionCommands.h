#pragma once

#include "pipeline/CommandCreator.h"

namespace cgictl {

// Adds the rows of the request-level session commands to the command creator's table:
// "userLogin", "kerberosLogin", "userLogout", "getProductVersion", "GetBrivaneVersion", "getUserName",
// "addPolicy", "changePassword", "createEnrollmentPackageMDM", the report commands ("getPackageData",
// "getReportIMG", "exportXML", "exportHTML", "getDashboard", "executeReport", "exportReport", "createPDFReport",
// "downloadPDFReport", "servePDF"), the package requests ("publishPackage", "getPublishedPackageList",
// "dropPublishedPackage", "getPublishedPackage"), the serving commands "getPackageDataMDM", "getPackageDataQRMDM"
// and "exportPolicyToPlistXML", and CommandDefaultActions for every action that no row lists. "servePDF",
// "exportPolicyToPlistXML" and the package requests need the creator's package manager.
// Call once while the table is being filled, before the session manager is built.
void addSessionCommands(CommandTable& table);

}  // namespace cgictl
