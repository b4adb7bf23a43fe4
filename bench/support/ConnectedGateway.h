#pragma once
// A gateway connected to a freshly loaded stand-in main server whose data a replace function sized
// (orvoaut::replaceMainHosts, orvoaut::replaceMainDevices).

#include "gateway/OrvoautDecorator.h"
#include "orvoaut/Orvoaut.h"
#include "orvoaut/ServerControl.h"

namespace bench_gateway {

// Connects `gateway` as the sample administrator after `replace(count)` sized the main server.
inline void connectSized(OrvoautDecorator& gateway, void (*replace)(int), int count) {
    static constexpr const wchar_t* kPassword = L"bench-only-Secret";
    orvoaut::registerClasses();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    orvoaut::reloadServerData();
    orvoaut::setUserPassword(L"admin", kPassword);
    replace(count);
    gateway.Connect("localhost", "13000", "admin", qcom::toUtf8(kPassword), "", "false", false);
}

class Connected {
public:
    Connected(void (*replace)(int), int count) { connectSized(gateway, replace, count); }
    OrvoautDecorator gateway;
};

}  // namespace bench_gateway
