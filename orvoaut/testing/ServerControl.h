#pragma once
// Steering of the stand-in's administration servers, for tests, benchmarks and the run script.
// Every function is thread-safe; the data changes hold until reloadServerData().
//
// Passwords: the seed data holds none. At load, every sample account takes the password in the
// environment variable ORVOAUT_SAMPLE_PASSWORD (none when it is unset or empty: such an account cannot
// log on with a password); setUserPassword() sets one account's password afterwards.

#include <cstdint>
#include <string>

#include "platform/com/ComTypes.h"

namespace orvoaut {

// A server object bound to no proxy, or to one that is not connected.
constexpr HRESULT ORVO_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040F10u);
// The server does not answer (RPC_S_SERVER_UNAVAILABLE as an HRESULT).
constexpr HRESULT ORVO_E_SERVER_UNAVAILABLE = static_cast<HRESULT>(0x800706BAu);

// A task, package or executable package the server does not hold.
constexpr HRESULT ORVO_E_NOT_FOUND = static_cast<HRESULT>(0x80040F11u);

// False when the account is unknown.
bool setUserPassword(const std::wstring& login, const std::wstring& password);
// The version every server reports from now on (the seed's main.json gives the first one).
void setServerVersion(LONG version);
// While false, every call that reaches a server fails with 0x800706BA (the server does not answer).
// When the environment variable ORVOAUT_STOP_FILE names a file, that file decides instead: the
// servers do not answer while it exists (a switch for end-to-end tests outside the process).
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
// How a host's installation ends when a task runs: state 4, state 3 ("Installation failed."), state 2
// ("Installation aborted.") or never. Hosts not named succeed. Letter case of the name is ignored.
enum class HostOutcome { Succeeds, Fails, Aborts, NeverEnds };
void setHostOutcome(const std::wstring& hostName, HostOutcome outcome);
// Times of the task engine's steps: host i of a run starts i * kTaskHostStagger after the run began and
// ends kTaskInstallDuration after it started.
constexpr int64_t kTaskHostStaggerSeconds = 1;
constexpr int64_t kTaskInstallSeconds = 60;
// How long a run of an e-mail report task ("TQSRV_TSK_EMAIL_REPORT") takes, from its start to its end
// event. Its one host is the server's own host name, which setHostOutcome() steers too.
constexpr int64_t kReportRunSeconds = 2;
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
// The byte at a position of an executable package's data (made from the position, never stored).
inline uint8_t packageByte(LONG execId, int64_t position) {
    const auto p = static_cast<uint64_t>(position);
    return static_cast<uint8_t>((p * 131u) ^ (p >> 9) ^ (static_cast<uint64_t>(execId) * 157u));
}
// The n bytes from `position` at once (as packageByte gives them), at about the speed of a copy.
void fillPackageBytes(LONG execId, int64_t position, uint8_t* out, size_t n);

}  // namespace orvoaut
