#include "tests/support/StandInSetUp.h"

#include <stdexcept>

#include "orvoaut/server/Registration.h"
#include "orvoaut/testing/ServerControl.h"
#include "orvoaut/testing/TestSupport.h"
#include "platform/com/Com.h"
#include "platform/sspi/ThreadIdentity.h"

namespace quillon_test {

StandInSetUp::StandInSetUp(const std::wstring& adminPassword, const std::function<void()>& beforeLoad) {
    orvoaut::registerClasses();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    orvoaut::resetTestSupport();
    if (beforeLoad) beforeLoad();
    orvoaut::reloadServerData();
    orvoaut::setServerAnswering(true);
    if (!adminPassword.empty() && !orvoaut::setUserPassword(L"admin", adminPassword)) {
        // No destructor runs for a constructor that throws, so COM is released by hand here.
        CoUninitialize();
        throw std::runtime_error("the stand-in has no account admin");
    }
}

StandInSetUp::~StandInSetUp() {
    orvoaut::setServerAnswering(true);
    sspi::revertToSelf();
    orvoaut::resetTestSupport();
    orvoaut::reloadServerData();
    CoUninitialize();
}

}  // namespace quillon_test
