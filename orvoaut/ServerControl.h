#pragma once
// Steering of the stand-in's administration servers, for tests, benchmarks and the run script.
// Every function is thread-safe; the data changes hold until reloadServerData().
//
// Passwords: the seed data holds none. At load, every sample account takes the password in the
// environment variable ORVOAUT_SAMPLE_PASSWORD (none when it is unset or empty: such an account cannot
// log on with a password); setUserPassword() sets one account's password afterwards.

#include <string>

#include "platform/com/ComTypes.h"

namespace orvoaut {

// A server object bound to no proxy, or to one that is not connected.
constexpr HRESULT ORVO_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040F10u);
// The server does not answer (RPC_S_SERVER_UNAVAILABLE as an HRESULT).
constexpr HRESULT ORVO_E_SERVER_UNAVAILABLE = static_cast<HRESULT>(0x800706BAu);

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
// Replaces the main server's own devices with `count` devices made from its seed devices (ids from
// 1000000 on), each with a host of its own: the main server's hosts become `count` hosts as
// replaceMainHosts() makes them, host i holding device i's recovery code in its settings.
// Virtual servers keep their devices.
void replaceMainDevices(int count);

}  // namespace orvoaut
