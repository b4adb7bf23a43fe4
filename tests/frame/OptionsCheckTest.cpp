/*
 * Checks checkOptionValues, which raises an error for an option text that its reader could not
 * use, so that a bad value is found before the first request needs it. refusalOf turns the outcome
 * into a text that the tests compare with the expected message. Another test sets the options to
 * the ends of their ranges, has the check pass them and then calls the typed getters, which holds
 * the kinds in the option table and the types of the getters together.
 */
#include "frame/OptionsCheck.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "FrameEnvironment.h"
#include "frame/options.h"

namespace {

using cgictl::OptionKind;
using cgictl::Options;

// What the check raises; empty when it lets the options through.
std::string refusalOf(const Options& options) {
    try {
        cgictl::checkOptionValues(options);
        // An empty text can stand for a pass because every expected refusal has words in it.
        return "";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

// Every typed getter a subsystem or main calls, once.
void readEveryTypedGetter(const Options& o) {
    // The results are dropped, as only a throw matters. A new typed getter has to be added here by
    // hand, or its row's kind is not tested.
    o.getBool("Standalone");
    o.getStdinMaxReadSize();
    o.getListenQueueBacklog();
    o.getTotalChilds();
    o.getTransferStallTimeout();
    o.getMinFreeObjects();
    o.getMaxFreeObjects();
    o.getMaxCommandsInQueue();
    o.getMaxThreadsInPool();
    o.getMaxPublishingThreads();
    o.getSessionTimeout();
    o.getHeldResultTimeout();
    o.getMaxCommandsPerSession();
    o.getTransferThreadsShare();
    o.getMaxHeldResultBytes();
    o.getMaxHeldResultsBytes();
    o.getPlaceholderTimeout();
    o.getMaxPlaceholders();
    o.getUseNegotiateAuth();
    o.getThroughGw();
    o.getTraceLevel();
}

class OptionsCheckTest : public ::testing::Test {
protected:
    frame_test::FrameEnvironment environment;
};

TEST_F(OptionsCheckTest, TheDefaultsPass) {
    const Options options;
    EXPECT_EQ(refusalOf(options), "");
}

TEST_F(OptionsCheckTest, AValueItsReaderWouldRefuseIsNamedWithTheReason) {
    const std::string int32 = "is not a whole number from -2147483648 to 2147483647";
    const std::string unsigned32 = "is not a whole number from 0 to 4294967295";
    // The whole text has to be a number: the blank in " 1" and the letters in 20abc are not
    // skipped. TraceLevel meets two checks in turn, so "five" gets the message about whole
    // numbers, while 6 is a number and fails on the range from 1 to 5.
    const struct {
        const char* name;
        const wchar_t* text;
        std::string refusal;
    } cases[] = {
        {"Standalone", L"true", "Standalone \"true\" is neither 1 nor 0"},
        {"UseNegotiateAuth", L" 1", "UseNegotiateAuth \" 1\" is neither 1 nor 0"},
        {"ThroughGw", L"2", "ThroughGw \"2\" is neither 1 nor 0"},
        {"TotalChilds", L"20abc", "TotalChilds \"20abc\" " + int32},
        {"TotalChilds", L"", "TotalChilds \"\" " + int32},
        {"SessionTimeout", L"2147483648", "SessionTimeout \"2147483648\" " + int32},
        {"MaxThreadsInPool", L"-1", "MaxThreadsInPool \"-1\" " + unsigned32},
        {"MaxPlaceholders", L"4294967296", "MaxPlaceholders \"4294967296\" " + unsigned32},
        {"MaxHeldResultBytes", L"-1", "MaxHeldResultBytes \"-1\" is not a whole number from 0 to 18446744073709551615"},
        {"TraceLevel", L"five", "TraceLevel \"five\" " + int32},
        {"TraceLevel", L"0", "wrong log level 0. must be from 1 to 5"},
        {"TraceLevel", L"6", "wrong log level 6. must be from 1 to 5"},
        {"Listen", L"otherhost:9000", "Listen otherhost:9000: only localhost may be listened on"},
        {"Listen", L"0.0.0.0:9000", "Listen 0.0.0.0:9000: only localhost may be listened on"},
        {"Listen", L"localhost", "Listen localhost: no port to listen on (expected localhost:<port>)"},
        {"Listen", L"localhost:65536", "Listen localhost:65536: no port to listen on (expected localhost:<port>)"},
    };
    for (const auto& c : cases) {
        // Starts from the defaults, which pass, so only the one changed value can be refused.
        Options options;
        options.set(c.name, c.text);
        EXPECT_EQ(refusalOf(options), c.refusal) << c.name;
    }
}

TEST_F(OptionsCheckTest, EveryGetterReadsWhatTheCheckLetThrough) {
    // Each kind at both ends of its range: a row whose kind is not its getter's type lets a text through that the
    // getter then refuses at the first request.
    for (const bool lowest : {true, false}) {
        Options options;
        for (const cgictl::OptionRow& row : cgictl::optionTable()) {
            switch (row.kind) {
                case OptionKind::Flag:
                    options.set(row.name, lowest ? L"0" : L"1");
                    break;
                case OptionKind::Int32:
                    options.set(row.name, lowest ? L"-2147483648" : L"2147483647");
                    break;
                case OptionKind::Unsigned32:
                    options.set(row.name, lowest ? L"0" : L"4294967295");
                    break;
                case OptionKind::Unsigned64:
                    options.set(row.name, lowest ? L"0" : L"18446744073709551615");
                    break;
                case OptionKind::Text:
                    // Left at their defaults: Listen is a text as well, and the check would refuse
                    // an arbitrary one.
                    break;
            }
        }
        // The loop has set TraceLevel to an end of the 32-bit range, and both ends lie outside 1
        // to 5, so it needs a permitted value again before the check.
        options.set("TraceLevel", L"5");
        ASSERT_EQ(refusalOf(options), "") << lowest;
        EXPECT_NO_THROW(readEveryTypedGetter(options)) << lowest;
    }
}

TEST_F(OptionsCheckTest, ServerAddressAndPortMayStayUnset) {
    Options options;
    options.set("ServerPort", L"not a port");
    EXPECT_EQ(refusalOf(options), "");
    // The check passes an unset ServerAddr and a ServerPort that is no number; a missing address
    // shows only when its getter is called.
    EXPECT_THROW(options.getServerAddr(), std::runtime_error);
}

}  // namespace
