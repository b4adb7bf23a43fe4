#pragma once
// A gateway connected to a freshly loaded stand-in main server whose data a replace function sized
// (orvoaut::replaceMainHosts, orvoaut::replaceMainDevices).

#include "gateway/OrvoautDecorator.h"
#include "orvoaut/testing/Orvoaut.h"
#include "orvoaut/testing/ServerControl.h"

namespace bench_gateway {

// The sample administrator's password in the benchmarks.
inline constexpr const wchar_t* kPassword = L"bench-only-Secret";

// Connects `gateway` as the sample administrator after `replace(count)` sized the main server.
inline void connectSized(OrvoautDecorator& gateway, void (*replace)(int), int count) {
    orvoaut::registerClasses();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    orvoaut::reloadServerData();
    orvoaut::setUserPassword(L"admin", kPassword);
    replace(count);
    gateway.Connect("localhost", "13000", "admin", qcom::toUtf8(kPassword), "", "false", false);
}

// Connects `gateway` as the sample administrator to the sample data as it is.
inline void connect(OrvoautDecorator& gateway) {
    connectSized(
        gateway, [](int) {}, 0);
}

class Connected {
public:
    Connected(void (*replace)(int), int count) { connectSized(gateway, replace, count); }
    OrvoautDecorator gateway;
};

}  // namespace bench_gateway
