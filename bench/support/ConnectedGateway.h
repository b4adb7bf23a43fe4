#pragma once
// The stand-in's main server with many hosts, for the benchmarks of large listings.

#include "gateway/OrvoautDecorator.h"
#include "orvoaut/Orvoaut.h"
#include "orvoaut/ServerControl.h"

namespace quillon_bench {

// Registers the stand-in, joins COM on the calling thread, reloads the seed with its hosts made
// into `hosts` hosts, and connects `gateway` to the main server as the sample administrator.
inline void connectToHosts(OrvoautDecorator& gateway, int hosts) {
    constexpr const wchar_t* kPassword = L"bench-only-Secret";
    orvoaut::registerClasses();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    orvoaut::reloadServerData();
    orvoaut::setUserPassword(L"admin", kPassword);
    orvoaut::replaceMainHosts(hosts);
    gateway.Connect("localhost", "13000", "admin", qcom::toUtf8(kPassword), "", "false", false);
}

}  // namespace quillon_bench
