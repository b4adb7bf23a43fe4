#pragma once
// The stand-in administration server loaded with the sample data plus what the console tests need:
// 45 unsorted hosts (39 spares beside the seed's six) and accounts whose user ids are 0 ("nobody")
// and 17 ("auditor"), 45 mobile devices (38 spare agent devices of the main server, ids 1101 to 1138,
// beside the seed's seven), and a Windows enrollment file named "Windows installer </script><b>".
// Every account's password is
// kPassword; the stand-in's clock stands at kNow and local time is UTC, so dates are fixed texts.

#include "tests/support/StandInSetUp.h"
#include "tests/support/TempDirectory.h"

#include <chrono>
#include <string>

namespace console_test {

constexpr const char* kPassword = "sample-Pa55";
// 2026-12-01 12:00:00 UTC.
constexpr std::chrono::seconds kNow{1796126400};

// For the life of the object, the stand-in serves the data above from a private seed folder; it
// goes back to its own seed afterwards. One at a time (it steers process-wide state).
class SampleServer {
public:
    SampleServer();
    ~SampleServer();
    SampleServer(const SampleServer&) = delete;
    SampleServer& operator=(const SampleServer&) = delete;

private:
    quillon_test::TempDirectory seed_;
    quillon_test::StandInSetUp standIn_;
};

}  // namespace console_test
