/*
 * Checks the values cgictl::Options hands out: built-in defaults, values stored with set(), and
 * paths derived from the application folder. Stored values are wide text, and conversion happens
 * when a getter reads them, so the failure tests expect set() to succeed and the read to throw. A
 * missing value raises std::runtime_error, a malformed one boost::bad_lexical_cast. The fixture's
 * environment is in place before each body builds its Options; the last test does without the
 * fixture and sets its own data root.
 */
#include "frame/options.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <functional>

#include "FrameEnvironment.h"

namespace {

using cgictl::Options;

class OptionsTest : public ::testing::Test {
protected:
    frame_test::FrameEnvironment environment;
};

TEST_F(OptionsTest, DefaultsReadThroughTheInterfaces) {
    Options options;
    const std::string folder = environment.applicationFolder();
    // Widened char by char, which gives the right text only while the folder's path is ASCII.
    const std::wstring application(folder.begin(), folder.end());
    // The same object is read through four base references, so the getters must be reachable by
    // way of the interfaces as well as on Options.
    const cgictl::IConnectionOptions& connection = options;
    const cgictl::ISessionOptions& session = options;
    const cgictl::ILogOptions& log = options;
    const cgictl::ISSPOptions& portal = options;

    EXPECT_EQ(connection.getListen(), "localhost:9000");
    EXPECT_EQ(connection.getStdinMaxReadSize(), 65535);
    EXPECT_EQ(connection.getListenQueueBacklog(), 200);
    EXPECT_EQ(connection.getTotalChilds(), 20);
    EXPECT_EQ(session.getMinFreeObjects(), 20u);
    EXPECT_EQ(session.getMaxFreeObjects(), 100u);
    EXPECT_EQ(session.getInstallPath(), L"");
    EXPECT_EQ(session.getMaxCommandsInQueue(), 50u);
    EXPECT_EQ(session.getMaxThreadsInPool(), 8u);
    EXPECT_EQ(session.getMaxPublishingThreads(), 8u);
    EXPECT_EQ(session.getApplicationFolder(), application);
    EXPECT_EQ(session.getSessionFolder(), application + L"/SidStorage");
    EXPECT_EQ(session.getPublishedPackageFolder(), application + L"/PublishedPackage");
    EXPECT_EQ(session.getSessionTimeout(), 86400);
    EXPECT_EQ(session.getHeldResultTimeout(), 300);
    EXPECT_EQ(session.getMaxCommandsPerSession(), 10u);
    EXPECT_EQ(session.getPlaceholderTimeout(), 60);
    EXPECT_EQ(session.getMaxPlaceholders(), 10000u);
    EXPECT_FALSE(session.getUseNegotiateAuth());
    EXPECT_FALSE(session.getThroughGw());
    EXPECT_EQ(portal.getSSPUserDownloader(), L"default QUIL_OPTION_SSP_USER_DOWNLOADER");
    EXPECT_EQ(portal.getSSPHostDownloader(), L"default QUIL_OPTION_SSP_HOST_DOWNLOADER");
    EXPECT_EQ(log.getTraceFileName(), application + L"/trace");
    EXPECT_EQ(log.getTraceLevel(), 1);
    EXPECT_FALSE(options.getBool("Standalone"));
    EXPECT_EQ(options.getFrontAdminSocket(), "");
}

TEST_F(OptionsTest, OptionsWithoutValueRaiseTheirName) {
    Options options;
    const struct {
        const char* expected;
        // The read is deferred: each lambda runs inside the loop's try block, so the exception is
        // caught for its own row.
        std::function<void()> read;
    } cases[] = {
        {"ServerAddr - option is not set", [&] { options.getServerAddr(); }},
        {"ServerPort - option is not set", [&] { options.getServerPort(); }},
        // No built-in portal password: the account is not configured until one is stored.
        {"SSPUserData - option is not set", [&] { options.getSSPUserData(); }},
        {"traceLevel - option is not set", [&] { options.getInt("traceLevel"); }},
    };
    for (const auto& c : cases) {
        try {
            c.read();
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "no error for " << c.expected;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.expected);
        }
    }
}

TEST_F(OptionsTest, TypedReadsAreStrict) {
    Options options;
    enum Read { Bool, Int, Unsigned };
    const struct {
        Read read;
        const wchar_t* text;
        bool converts;
        // 64 bits hold both ends of the table, -2147483648 for Int and 4294967295 for Unsigned, so
        // one column serves every read.
        int64_t value;
    } cases[] = {
        {Bool, L"1", true, 1},
        {Bool, L"0", true, 0},
        {Bool, L"true", false, 0},
        {Bool, L"false", false, 0},
        {Bool, L"1 ", false, 0},
        {Bool, L" 1", false, 0},
        {Bool, L"", false, 0},
        {Bool, L"2", false, 0},
        {Int, L"-5", true, -5},
        {Int, L"20abc", false, 0},
        {Int, L"", false, 0},
        {Int, L" 20", false, 0},
        {Int, L"2147483647", true, 2147483647},
        {Int, L"2147483648", false, 0},
        {Int, L"-2147483648", true, -2147483648LL},
        {Unsigned, L"4294967295", true, 4294967295LL},
        {Unsigned, L"4294967296", false, 0},
        {Unsigned, L"-1", false, 0},
        {Unsigned, L"7x", false, 0},
    };
    for (const auto& c : cases) {
        // Each row overwrites the same key, so a read must see the latest text and nothing kept
        // from the row before.
        options.set("Value", c.text);
        SCOPED_TRACE(testing::Message() << "text \"" << std::string(c.text, c.text + wcslen(c.text)) << "\"");
        try {
            const int64_t value = c.read == Bool  ? int64_t{options.getBool("Value")}
                                  : c.read == Int ? int64_t{options.getInt("Value")}
                                                  : int64_t{options.getUnsigned("Value")};
            // Reached only when the read did not throw. For Int, "2147483647" arrives here and is
            // compared, while "2147483648" is one too large, throws, and is checked in the handler
            // against converts == false.
            EXPECT_TRUE(c.converts);
            EXPECT_EQ(value, c.value);
        } catch (const boost::bad_lexical_cast&) {
            EXPECT_FALSE(c.converts);
        }
    }
}

TEST_F(OptionsTest, MalformedValueFailsAtEveryReadThroughItsGetter) {
    Options options;
    options.set("UseNegotiateAuth", L"true");
    // An empty stored text counts as a value: the read throws instead of falling back to the
    // default of 20.
    options.set("TotalChilds", L"");
    EXPECT_THROW(options.getUseNegotiateAuth(), boost::bad_lexical_cast);
    // Read a second time because the first failure must not leave a default or a cached result
    // behind.
    EXPECT_THROW(options.getUseNegotiateAuth(), boost::bad_lexical_cast);
    EXPECT_THROW(options.getTotalChilds(), boost::bad_lexical_cast);
    // A new value ends the failure on the same object. The getter checks the form and not the
    // sign, so -5 comes back as it is.
    options.set("TotalChilds", L"-5");
    EXPECT_EQ(options.getTotalChilds(), -5);
}

// The session storage follows the application folder unless the settings name one: it is what the folder's owner
// moves aside and removes, under the lock it holds on that folder. Whether a stored one may be used is the owner's
// check (ApplicationFolderOwnerTest).
TEST_F(OptionsTest, TraceFileAndSessionFolderFollowTheCurrentApplicationFolder) {
    Options options;
    options.set("ApplicationFolder", L"/srv/data");
    EXPECT_EQ(options.getTraceFileName(), L"/srv/data/trace");
    EXPECT_EQ(options.getSessionFolder(), L"/srv/data/SidStorage");
    // The trailing slash must not be doubled in the derived path.
    options.set("ApplicationFolder", L"/srv/other/");
    EXPECT_EQ(options.getSessionFolder(), L"/srv/other/SidStorage");
    // From here on stored names win over the ones derived from the folder.
    options.set("TraceFileName", L"/tmp/mytrace");
    EXPECT_EQ(options.getTraceFileName(), L"/tmp/mytrace");
    options.set("SessionFolder", L"/srv/other/Sessions");
    EXPECT_EQ(options.getSessionFolder(), L"/srv/other/Sessions");
}

TEST(OptionsDataRoot, RelativeDataRootIsRefused) {
    // Must come before Options, whose constructor is what throws.
    frame_test::ScopedVariable root("QUILLON_DATA_ROOT", "relative/root");
    try {
        Options options;
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "can't get path to application data folder");
    }
}

}  // namespace
