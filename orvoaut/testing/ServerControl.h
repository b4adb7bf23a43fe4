#pragma once
// Steering of the stand-in's administration servers, for tests and benchmarks only (the program never links
// it). Every function is thread-safe; the data changes hold until reloadServerData().

#include <cstdint>
#include <string>

#include "orvoaut/server/ServerBehaviour.h"
#include "platform/com/ComTypes.h"

namespace orvoaut {

// Sets one account's password (the seed's accounts take ORVOAUT_SAMPLE_PASSWORD, ServerBehaviour.h); false
// when the account is unknown.
bool setUserPassword(const std::wstring& login, const std::wstring& password);
// The version every server reports from now on (the seed's main.json gives the first one).
void setServerVersion(LONG version);
// While false, every call that reaches a server fails with 0x800706BA (the server does not answer).
// ORVOAUT_STOP_FILE (ServerBehaviour.h) decides instead when it is set.
void setServerAnswering(bool answering);
// Drops every change: the next use loads the seed files again.
void reloadServerData();
// Replaces the main server's hosts with `count` hosts made from the seed's hosts (names made unique),
// for measurements over large host lists.
void replaceMainHosts(int count);
// The main server's host of that name (any case) reports this TQHST_WKS_STATUS_MASK (VT_UI4) from now
// on; false when there is no such host.
bool setMainHostStatusMask(const std::wstring& hostName, uint32_t mask);
// Replaces the main server's own devices with `count` devices made from its seed devices (ids from
// 1000000 on), each with a host of its own: the main server's hosts become `count` hosts as
// replaceMainHosts() makes them, host i holding device i's recovery code in its settings.
// Virtual servers keep their devices.
void replaceMainDevices(int count);
// The next enrollment package created gets at least this id (later ones count on from it).
void setNextPackageId(LONGLONG id);
// The enrollment package file of that type (any case) is `size` bytes long from now on; false when the
// seed has no such type.
bool setEnrollmentFileSize(const std::wstring& type, LONG size);
// Drops every command of the library until reloadServerData(): GetCommandsLibrary then answers an
// empty collection, or a null one when `asNull`.
void dropCommandsLibrary(bool asNull);

// ---- Tasks and packages ----
// How a host's installation ends when a task runs (HostOutcome, ServerBehaviour.h). Letter case of the name
// is ignored.
void setHostOutcome(const std::wstring& hostName, HostOutcome outcome);
// How long a run of an e-mail report task takes (kReportRunSeconds until changed). setHostOutcome() steers
// its one host, the server's own host name, too.
void setReportRunSeconds(int64_t seconds);
// Appends an event to a task's history at the stand-in's clock. `server` is "main" or "vserver:<id>".
// False when the server or the task is unknown.
bool appendTaskEvent(const std::string& server, const std::wstring& taskId, const std::wstring& eventType, LONG state,
                     const std::wstring& hostName, const std::wstring& description = L"");
// Appends `count` events of one type, state and host at once, all at the stand-in's clock, for
// measurements over long histories. False when the server or the task is unknown.
bool appendTaskEvents(const std::string& server, const std::wstring& taskId, int count, const std::wstring& eventType,
                      LONG state, const std::wstring& hostName, const std::wstring& description = L"");
// Adds `count` tasks to the main server, named "Generated task <n>" (n from 1), for measurements over
// long task lists.
void addMainTasks(int count);

}  // namespace orvoaut
