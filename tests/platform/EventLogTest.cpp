#include "platform/eventlog/EventLog.h"

#include <gtest/gtest.h>

namespace {

TEST(EventLog, EachEventIsOneStderrLineUnderTheSourceName) {
    testing::internal::CaptureStderr();
    platform::eventlog::reportEvent(platform::eventlog::EventType::Error, "wrong log level 6. must be from 1 to 5");
    platform::eventlog::reportEvent(platform::eventlog::EventType::Information, "Unknown exception");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Quillon: wrong log level 6. must be from 1 to 5\nQuillon: Unknown exception\n");
}

}  // namespace
