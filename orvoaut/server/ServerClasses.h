/*
 * Gives each server object class a textual ProgID and a binary CLSID, and declares the functions
 * that make the objects. A ProgID is what callers ask for, and registerServerClasses() makes the
 * classes known. The ProgIDs and CLSIDs sit at global scope, the functions in namespace orvoaut.
 * OrvoProxy has both identifiers here but no constructor among the functions below.
 */
#pragma once
// ProgIDs, class identifiers and constructors of the stand-in's server objects, and their registration.

#include "orvoaut/api/IOrvoGroups.h"
#include "orvoaut/api/IOrvoHosts.h"
#include "orvoaut/api/IOrvoHosts2.h"
#include "orvoaut/api/IOrvoLicense.h"
#include "orvoaut/api/IOrvoPackages.h"
#include "orvoaut/api/IOrvoPolicies.h"
#include "orvoaut/api/IOrvoPolicyProfiles.h"
#include "orvoaut/api/IOrvoProxy.h"
#include "orvoaut/api/IOrvoReports.h"
#include "orvoaut/api/IOrvoTasks.h"
#include "orvoaut/api/IOrvoUserDevices.h"
#include "orvoaut/api/IOrvoUserList.h"
#include "orvoaut/api/IOrvoUsers.h"
#include "orvoaut/api/IOrvoVServers.h"

// The constants are inline, so every source file that includes this header shares one pointer per
// ProgID. Client code spells these texts out itself, so changing one breaks callers that create
// the object by name.
inline constexpr const wchar_t* kProgIdOrvoProxy = L"orvoaut.OrvoProxy";
inline constexpr const wchar_t* kProgIdOrvoGroups = L"orvoaut.OrvoGroups";
inline constexpr const wchar_t* kProgIdOrvoHosts = L"orvoaut.OrvoHosts";
inline constexpr const wchar_t* kProgIdOrvoVServers = L"orvoaut.OrvoVServers";
inline constexpr const wchar_t* kProgIdOrvoLicense = L"orvoaut.OrvoLicense";
inline constexpr const wchar_t* kProgIdOrvoUsers = L"orvoaut.OrvoUsers";
inline constexpr const wchar_t* kProgIdOrvoUserList = L"orvoaut.OrvoUserList";
inline constexpr const wchar_t* kProgIdOrvoUserDevices = L"orvoaut.OrvoUserDevices";
// A name ending in 2 is a class of its own, with its own CLSID and constructor, and not a version
// suffix on the name without the 2.
inline constexpr const wchar_t* kProgIdOrvoHosts2 = L"orvoaut.OrvoHosts2";
inline constexpr const wchar_t* kProgIdOrvoPackages = L"orvoaut.OrvoPackages";
inline constexpr const wchar_t* kProgIdOrvoTasks = L"orvoaut.OrvoTasks";
inline constexpr const wchar_t* kProgIdOrvoTasks2 = L"orvoaut.OrvoTasks2";
inline constexpr const wchar_t* kProgIdOrvoDeployment = L"orvoaut.OrvoDeployment";
inline constexpr const wchar_t* kProgIdOrvoPolicies = L"orvoaut.OrvoPolicies";
inline constexpr const wchar_t* kProgIdOrvoPolicies2 = L"orvoaut.OrvoPolicies2";
inline constexpr const wchar_t* kProgIdOrvoPolicyProfiles = L"orvoaut.OrvoPolicyProfiles";
inline constexpr const wchar_t* kProgIdOrvoReports = L"orvoaut.OrvoReports";
inline constexpr const wchar_t* kProgIdOrvoStatistics = L"orvoaut.OrvoStatistics";

// The CLSIDs share all but their last two bytes, so those two alone keep the classes apart. A new
// class needs a pair not used below: OrvoProxy ends in C1 01, OrvoGroups in C1 02.
constexpr CLSID CLSID_OrvoProxy{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x01}};
constexpr CLSID CLSID_OrvoGroups{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x02}};
constexpr CLSID CLSID_OrvoHosts{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x03}};
constexpr CLSID CLSID_OrvoVServers{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x04}};
constexpr CLSID CLSID_OrvoLicense{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x05}};
constexpr CLSID CLSID_OrvoUsers{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x06}};
// This and the next two end in C7 instead of C1, so their last bytes 01 to 03 do not collide with
// OrvoProxy, OrvoGroups and OrvoHosts.
constexpr CLSID CLSID_OrvoUserList{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC7, 0x01}};
constexpr CLSID CLSID_OrvoUserDevices{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC7, 0x02}};
constexpr CLSID CLSID_OrvoHosts2{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC7, 0x03}};
constexpr CLSID CLSID_OrvoPackages{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x11}};
constexpr CLSID CLSID_OrvoTasks{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x12}};
constexpr CLSID CLSID_OrvoTasks2{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x13}};
constexpr CLSID CLSID_OrvoDeployment{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x14}};
constexpr CLSID CLSID_OrvoPolicies{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x20}};
constexpr CLSID CLSID_OrvoPolicies2{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x21}};
constexpr CLSID CLSID_OrvoPolicyProfiles{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x22}};
constexpr CLSID CLSID_OrvoReports{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x30}};
constexpr CLSID CLSID_OrvoStatistics{0x6A1F3C20, 0x5B7E, 0x4C21, {0x9D, 0x41, 0x0E, 0x3B, 0x51, 0x70, 0xC1, 0x31}};

namespace orvoaut {

// New objects, one reference each (internal: callers create them by ProgID).
IUnknownPtr newGroups();
// The result is typed only as IUnknown, so its user must query it for the interface wanted. The
// smart pointer owns the reference and releases it when it goes out of scope.
IUnknownPtr newHosts();
IUnknownPtr newVServers();
IUnknownPtr newLicense();
IUnknownPtr newUsers();
IUnknownPtr newUserList();
IUnknownPtr newUserDevices();
IUnknownPtr newHosts2();
IUnknownPtr newPackages();
IUnknownPtr newTasks();
IUnknownPtr newTasks2();
IUnknownPtr newDeployment();
IUnknownPtr newPolicies();
IUnknownPtr newPolicies2();
IUnknownPtr newPolicyProfiles();
IUnknownPtr newReports();
IUnknownPtr newStatistics();

// Registers the server objects' classes (registerClasses() calls it). Thread-safe; once.
void registerServerClasses();

}  // namespace orvoaut
