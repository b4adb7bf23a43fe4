#pragma once
// What the stand-in's servers answer and how their task engine runs, as tests and benchmarks may count on it:
// its own error codes, the outcomes a host's installation can have, the task engine's times and the bytes of
// an executable package. The controls that change any of it are in orvoaut/testing/ServerControl.h.
//
// Passwords: the seed data holds none. At load, every sample account takes the password in the
// environment variable ORVOAUT_SAMPLE_PASSWORD (none when it is unset or empty: such an account cannot
// log on with a password).
// When the environment variable ORVOAUT_STOP_FILE names a file, the servers do not answer while it exists
// (every call that reaches a server fails with ORVO_E_SERVER_UNAVAILABLE): a switch for end-to-end tests
// outside the process.

#include <cstddef>
#include <cstdint>

#include "platform/com/ComTypes.h"

namespace orvoaut {

// A server object bound to no proxy, or to one that is not connected.
constexpr HRESULT ORVO_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040F10u);
// The server does not answer (RPC_S_SERVER_UNAVAILABLE as an HRESULT).
constexpr HRESULT ORVO_E_SERVER_UNAVAILABLE = static_cast<HRESULT>(0x800706BAu);

// A task, package or executable package the server does not hold.
constexpr HRESULT ORVO_E_NOT_FOUND = static_cast<HRESULT>(0x80040F11u);

// How a host's installation ends when a task runs: state 4, state 3 ("Installation failed."), state 2
// ("Installation aborted.") or never. Hosts not named succeed.
enum class HostOutcome { Succeeds, Fails, Aborts, NeverEnds };
// Times of the task engine's steps: host i of a run starts i * kTaskHostStagger after the run began and
// ends kTaskInstallDuration after it started.
constexpr int64_t kTaskHostStaggerSeconds = 1;
constexpr int64_t kTaskInstallSeconds = 60;
// How long a run of an e-mail report task ("TQSRV_TSK_EMAIL_REPORT") takes, from its start to its end
// event. Its one host is the server's own host name.
constexpr int64_t kReportRunSeconds = 2;
// The byte at a position of an executable package's data (made from the position, never stored).
inline uint8_t packageByte(LONG execId, int64_t position) {
    const auto p = static_cast<uint64_t>(position);
    return static_cast<uint8_t>((p * 131u) ^ (p >> 9) ^ (static_cast<uint64_t>(execId) * 157u));
}
// The n bytes from `position` at once (as packageByte gives them), at about the speed of a copy.
void fillPackageBytes(LONG execId, int64_t position, uint8_t* out, size_t n);

}  // namespace orvoaut
