#pragma once
// The embedded administration server as a test starts it: its classes registered and COM on this thread, its
// test support reset, its seed data freshly loaded, the server answering, the sample account "admin" with the
// password the test gives. The destructor leaves it as a fresh start would find it.

#include <functional>
#include <string>

namespace quillon_test {

class StandInSetUp {
public:
    // `beforeLoad` runs after the reset and before the seed data is loaded (say, to set the stand-in's clock or
    // data folder). Raises std::runtime_error when the admin password cannot be set.
    explicit StandInSetUp(const std::wstring& adminPassword = L"", const std::function<void()>& beforeLoad = {});
    ~StandInSetUp();
    StandInSetUp(const StandInSetUp&) = delete;
    StandInSetUp& operator=(const StandInSetUp&) = delete;
};

}  // namespace quillon_test
