/*
 * Sends whole requests through SessionManager, with doubles for the console client, the commands
 * and the security manager, and checks the bytes written, the error that leaves runSession and the
 * sessions left in the storage. The fixture's build() wires the services, login() opens a session,
 * and failureOf() catches one expected type of error. Destroying the manager is the shutdown under
 * test, and the client double's journal shows the logouts in order. That journal is shared by all
 * clients, so tests clear it after their logins. The last tests call the trace masking functions
 * directly, without a manager.
 */
#include "tests/support/CommandDoubles.h"
#include "tests/support/ConsoleClientDouble.h"
#include "tests/support/FakeSecurity.h"
#include "tests/support/Pipeline.h"
#include "tests/support/SessionOptions.h"

#include "appfolder/SessionFolders.h"
#include "fastcgi_transport/TransferEnd.h"
#include "frame/Error.h"
#include "frame/TextConversion.h"
#include "pipeline/SessionExpiry.h"
#include "pipeline/SessionManager.h"
#include "pipeline/TraceMasking.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace {

using quillon_test::makeRequest;

class SessionManagerTest : public ::testing::Test {
protected:
    // The journal is static and outlives each test, so entries of an earlier one would otherwise
    // be compared here.
    void SetUp() override { ConsoleClientDouble::clearJournal(); }

    // The manager gets the fixture's options by pointer, so a test sets them before this call and
    // the fixture outlives the manager. A null sessionFolders means that no owner made the
    // folders.
    std::unique_ptr<cgictl::SessionManager> build(bool negotiate = false,
                                                  cgictl::CommandTable commands = quillon_test::doublesTable(),
                                                  const cgictl::ISessionFolders* sessionFolders = nullptr) {
        options.applicationFolder = toWide(folder.path().string());
        options.useNegotiateAuth = negotiate;
        cgictl::PipelineServices services;
        services.makeClient = [] { return boost::make_shared<ConsoleClientDouble>(); };
        services.commands = std::move(commands);
        services.sessionFolders = sessionFolders;
        // The lambda holds its own shared pointer to the fake, so the fake stays alive with the
        // manager's services even if a test resets `security`.
        auto fake = security;
        services.makeSecurityContextManager =
            [fake](boost::shared_ptr<cgictl::ICommandCreator>, const cgictl::ISessionOptions*, cgictl::SessionStorage*,
                   cgictl::SessionStorageLock*) { return boost::shared_ptr<cgictl::ISecurityContextManager>(fake); };
        // The one options object fills both option parameters of the constructor.
        return std::make_unique<cgictl::SessionManager>(&options, &options, std::move(services));
    }

    std::string login(cgictl::SessionManager& manager, const std::string& user) {
        cgictl::CGI request = makeRequest({{"action", "userLogin"}, {"username", user}, {"password", "pw"}});
        std::ostringstream out;
        manager.runSession(request, out);
        // Cuts the session id out by position: "Set-Cookie: SID=" takes 16 characters and the id
        // the next 32. This works only while the login answer begins with that cookie.
        return out.str().substr(16, 32);
    }

    bool stored(cgictl::SessionManager& manager, const std::string& sid) {
        // Looking up an id changes nothing, so a shared lock is enough; it is held until the
        // result has been computed.
        boost::shared_lock<cgictl::SessionStorageLock> lock(manager.storageLock());
        return manager.storage().count(sid) != 0;
    }

    quillon_test::TempDirectory folder;
    quillon_test::SessionOptions options;
    boost::shared_ptr<quillon_test::FakeSecurity> security = boost::make_shared<quillon_test::FakeSecurity>();
};

// Runs the request and returns the error that left runSession.
template <class Error>
std::optional<Error> failureOf(cgictl::SessionManager& manager, cgictl::CGI request, std::string* written = nullptr) {
    // An empty result means that the request ended normally. Only the type asked for is caught;
    // another error passes on to the test, which PlainErrorsPassUntouched relies on. The request
    // is a copy, so the caller can run its own again.
    std::ostringstream out;
    try {
        manager.runSession(request, out);
    } catch (const Error& e) {
        // Filled only on the expected error, with what had been output by then.
        if (written) {
            *written = out.str();
        }
        return e;
    }
    return std::nullopt;
}

// A command whose result waits for its poll; it keeps `alive` while it is held.
class HeldProbe : public cgictl::CommandInThread {
public:
    HeldProbe(const cgictl::CommandContext& context, const cgictl::CGI& request, int id, const std::string& name,
              std::shared_ptr<int> alive)
        : CommandInThread(context.options, context.storage, context.storageLock, request, id, name),
          m_alive(std::move(alive)) {}

protected:
    void workingFunction() override { m_result = "Content-Type: application/json\r\n\r\n{}"; }

private:
    // Its reference count tells from outside whether the command still exists.
    std::shared_ptr<int> m_alive;
};

std::string actionOf(const boost::exception& e) {
    // The pointer is null when no action was attached; the placeholder turns that into a readable
    // mismatch.
    const std::string* action = boost::get_error_info<cgictl::Error::errinfo_action>(e);
    return action ? *action : "<none>";
}

// Without a SID the session error comes back as an ordinary JSON answer in the stream, not as an
// exception. The stream is compared whole, so one byte more or less fails.
TEST_F(SessionManagerTest, WritesExactlyTheAnswerOfTheCommandManager) {
    auto manager = build();
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    cgictl::CGI request = makeRequest({{"action", "getProductVersion"}});
    std::ostringstream out;
    manager->runSession(request, out);
    EXPECT_EQ(
        "Content-Type: application/json\r\n\r\n"
        R"({"action":"getProductVersion","error":{"id":2,"message":"SessionIdNotFoundError"}})",
        out.str());
    EXPECT_TRUE(trace.contains("] Done."));
    EXPECT_TRUE(trace.contains("cgictl::SessionManager::runSession has been finished."));
}

// A synchronous command whose answer is the request's "answer"; with "written" it goes to the stream instead.
class EchoCommand : public cgictl::CommandOfServing {
public:
    EchoCommand(const cgictl::CommandContext& c, const cgictl::CGI& r, std::ostream* out)
        : CommandOfServing(c.options, c.storage, c.storageLock, r, out) {}

protected:
    void workingFunction() override {
        // The streamed way can also fail after its bytes are written, which leaves the manager
        // with an error and an answer that has already begun.
        if (m_cgi.paramOr("written", "") == "1") {
            *m_out << m_cgi.param("answer");
            if (m_cgi.paramOr("thenFail", "") == "1") throw std::runtime_error("Can't read on");
        } else {
            m_result = m_cgi.param("answer");
        }
    }
};

// The doubles, with "getUserName" answered by EchoCommand.
cgictl::CommandTable echoTable() {
    cgictl::CommandTable commands = quillon_test::doublesTable();
    commands.addRow({"getUserName"}, [](const cgictl::CommandContext& c, const cgictl::CGI& r, int, const std::string&,
                                        std::ostream& out) {
        // The command keeps the address of the caller's stream, so it must be done with it before
        // runSession returns.
        return boost::shared_ptr<cgictl::CommandInThread>(boost::make_shared<EchoCommand>(c, r, &out));
    });
    return commands;
}

TEST_F(SessionManagerTest, NeverWritesAnAnswerWithoutAWholeHead) {
    auto manager = build(false, echoTable());
    const std::string cookie = "Set-Cookie: SID=00; path=/\r\n";
    struct Case {
        std::string answer;
        bool whole;
    };
    // The cookie followed by 42 lacks the empty line that ends a head, "42\r\n\r\n" has that line
    // but no header before it, and "\r\n42" has nothing before it at all. The last case shows that
    // bare line feeds are accepted too.
    const Case cases[] = {
        {"", false},
        {cookie + "42", false},
        {cookie + "Content-Type: text/plain\r\n", false},
        {"42\r\n\r\n", false},
        {"\r\n42", false},
        {cookie + "Content-Type: text/plain\r\n\r\n42", true},
        {"Content-Type: text/plain\n\n", true},
    };
    // Each answer goes both ways, as a result and as streamed bytes. Streamed bytes therefore have
    // to be held back until the head is whole.
    for (const char* written : {"0", "1"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "written " << written << ", answer <" << c.answer << ">");
            quillon_test::TraceCapture trace(cctrace::Level::Error);
            cgictl::CGI request = makeRequest({{"action", "getUserName"}, {"answer", c.answer}, {"written", written}});
            std::string out;
            const auto error = failureOf<cgictl::Error::InternalServerError>(*manager, request, &out);
            if (c.whole) {
                // The run above kept its output only for an error, so the request is served a
                // second time to see the bytes of a whole answer.
                std::ostringstream stream;
                manager->runSession(request, stream);
                EXPECT_EQ(c.answer, stream.str());
            } else {
                ASSERT_TRUE(error.has_value());
                // Not even the cookie line may have gone out, or an error answer could no longer
                // take the place of this one.
                EXPECT_EQ("", out);
                EXPECT_EQ("getUserName", actionOf(*error));
                EXPECT_TRUE(trace.contains("The answer to \"getUserName\""));
            }
        }
    }
}

TEST_F(SessionManagerTest, AFileAfterItsHeadIsNeverFollowedByAnErrorAnswer) {
    auto manager = build(false, echoTable());
    // The head is whole, so the bytes go out as they are written. From then on, the text of an
    // error answer would end up inside the file.
    const std::string file = "Content-Type: application/pdf\r\n\r\n%PDF-" + std::string(5000, 'p');
    std::ostringstream stream;
    cgictl::CGI request =
        makeRequest({{"action", "getUserName"}, {"answer", file}, {"written", "1"}, {"thenFail", "1"}});
    // The request must end abnormally: a normal end would pass the part for the whole file.
    EXPECT_THROW(manager->runSession(request, stream), cgictl::TransferAborted);
    // What was written before the failure stays, and nothing is added behind it.
    EXPECT_EQ(file, stream.str());
}

// A body refused for its size took the request's values with it: whichever way its action runs (at once or held for
// its poll), none is made, nothing is written, and the error names the query's action and the limit.
TEST_F(SessionManagerTest, ARequestWhoseBodyWasTooLargeRunsNothing) {
    // Counts the commands made. The factories move into the manager with the table, so they share
    // the counter with the test through a pointer.
    auto made = std::make_shared<int>(0);
    cgictl::CommandTable commands = quillon_test::doublesTable();
    for (const char* name : {"getUserName", "getGroups"}) {
        commands.addRow({name}, [made](const cgictl::CommandContext& c, const cgictl::CGI& r, int, const std::string&,
                                       std::ostream& out) {
            ++*made;
            return boost::shared_ptr<cgictl::CommandInThread>(boost::make_shared<EchoCommand>(c, r, &out));
        });
    }
    auto manager = build(false, std::move(commands));
    // The login uses a row of the doubles and is not counted, since only the two rows added above
    // touch the counter.
    const std::string sid = login(*manager, "admin");
    const std::string answer = "Content-Type: application/json\r\n\r\n{}";
    for (const char* action : {"getUserName", "getGroups"}) {
        SCOPED_TRACE(action);
        cgictl::CGI request = makeRequest({{"action", action}, {"SID", sid}, {"answer", answer}});
        // The request still has its action, its SID and its answer, so nothing but this flag can
        // keep the command from being made.
        request.tooLarge = true;
        std::string written;
        const auto error = failureOf<cgictl::Error::InvalidRequestError>(*manager, request, &written);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(std::string("{\"action\":\"") + action +
                      "\",\"error\":{\"id\":0,\"message\":\"The request body is larger than 65535 bytes "
                      "(StdinMaxReadSize); nothing was done.\"}}",
                  error->toJSON());
        EXPECT_EQ("", written);
        EXPECT_EQ(0, *made);
        // Within the limit, the same request is served.
        request.tooLarge = false;
        std::ostringstream out;
        manager->runSession(request, out);
        EXPECT_EQ(1, *made);
        *made = 0;
    }
}

// The browser's side of a connection: takes `room` bytes, then fails every write, as a socket whose peer left.
class LeavingPeer : public std::stringbuf {
public:
    explicit LeavingPeer(std::size_t room) : m_room(room) {}

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        // A block that does not fit is refused whole. Reporting fewer bytes than were offered
        // makes the stream set its bad state, as a failed write to a connection would.
        if (str().size() + static_cast<std::size_t>(count) > m_room) return 0;
        return std::stringbuf::xsputn(bytes, count);
    }
    // Single characters take this way when the buffer is full; end of file is the answer that
    // marks the write as failed.
    int_type overflow(int_type ch) override {
        return str().size() >= m_room ? traits_type::eof() : std::stringbuf::overflow(ch);
    }

private:
    std::size_t m_room;
};

// Both end the request abnormally, so that the web server waits for nothing; only the server's own fault, a file
// that cannot be read on, is an error; a browser that left is not.
TEST_F(SessionManagerTest, ABrowserThatLeavesEndsItsFileQuietlyAFailedReadAsAnError) {
    auto manager = build(false, echoTable());
    const std::string file = "Content-Type: application/exe\r\n\r\n" + std::string(5000, 'p');
    struct Case {
        const char* name;
        const char* thenFail;
        // The file has over 5000 bytes, so 1000 cannot hold it and 100000 holds it easily. Each
        // case thus ends for one reason only.
        std::size_t room;
        bool abandoned;
    } cases[] = {
        {"the browser left", "0", 1000, true},
        {"the file could not be read on", "1", 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captured from Warning on, so the empty trace expected below means that a browser that
        // left does not cause even a warning.
        quillon_test::TraceCapture trace(cctrace::Level::Warning);
        LeavingPeer peer(c.room);
        std::ostream stream(&peer);
        cgictl::CGI request =
            makeRequest({{"action", "getUserName"}, {"answer", file}, {"written", "1"}, {"thenFail", c.thenFail}});
        bool abandoned = false;
        try {
            manager->runSession(request, stream);
            ADD_FAILURE() << "ended normally";
        } catch (const cgictl::TransferAbandoned&) {
            abandoned = true;
        } catch (const cgictl::TransferAborted&) {
        }
        EXPECT_EQ(abandoned, c.abandoned);
        EXPECT_EQ(trace.contains("failed after its file had begun"), !c.abandoned) << trace.joined();
        if (c.abandoned) {
            EXPECT_EQ(trace.joined(), "");
        }
    }
}

// Only the session of the failing request ends; the other user's stays. The error still reaches
// the caller with the action attached, and nothing has been written.
TEST_F(SessionManagerTest, ServerStoppedEndsTheSessionAndStillFails) {
    auto manager = build(true);
    const std::string sid = login(*manager, "olga");
    const std::string other = login(*manager, "pete");
    ASSERT_TRUE(stored(*manager, sid));
    // Given a value first, so that the empty text expected below can only come from the failed
    // run.
    std::string written = "unset";
    const auto error = failureOf<cgictl::Error::OstrelStoppedError>(
        *manager, makeRequest({{"action", "getHosts"}, {"SID", sid}, {"raise", "stopped"}}), &written);
    ASSERT_TRUE(error);
    EXPECT_EQ("getHosts", actionOf(*error));
    EXPECT_EQ("", written);
    EXPECT_FALSE(stored(*manager, sid));
    EXPECT_TRUE(stored(*manager, other));

    // Without "SID" the logout runs for "0", which ends nothing.
    EXPECT_TRUE(failureOf<cgictl::Error::OstrelStoppedError>(
        *manager, makeRequest({{"action", "getHosts"}, {"raise", "stopped"}})));
    EXPECT_TRUE(stored(*manager, other));
}

TEST_F(SessionManagerTest, OtherRequestErrorsKeepTheSessionAndCarryTheAction) {
    auto manager = build(true);
    const std::string sid = login(*manager, "quinn");
    const auto notFound = failureOf<cgictl::Error::SessionIdNotFoundError>(
        *manager, makeRequest({{"action", "getGroups"}, {"SID", sid}, {"raise", "notFound"}}));
    ASSERT_TRUE(notFound);
    EXPECT_EQ("getGroups", actionOf(*notFound));
    EXPECT_TRUE(stored(*manager, sid));

    // A COM error leaves as an InternalServerError with id 0 and carries the COM message as a
    // separate piece of error information.
    const auto com = failureOf<cgictl::Error::InternalServerError>(
        *manager, makeRequest({{"action", "getGroups"}, {"raise", "com"}}));
    ASSERT_TRUE(com);
    EXPECT_EQ(0, *boost::get_error_info<cgictl::Error::errinfo_errorId>(*com));
    EXPECT_EQ("getGroups", actionOf(*com));
    EXPECT_TRUE(boost::get_error_info<cgictl::Error::errinfo_ComErrorMessage>(*com));
}

// The two dots in "../etc" get the request refused by the parameter check, and the error must
// still name the action. With no action to name, it carries the fixed word "unknownAction".
TEST_F(SessionManagerTest, RejectedRequestNamesItsActionOrUnknownAction) {
    auto manager = build();
    const auto rejected = failureOf<cgictl::Error::InvalidRequestError>(
        *manager, makeRequest({{"action", "getHosts"}, {"name", "../etc"}}));
    ASSERT_TRUE(rejected);
    EXPECT_EQ("getHosts", actionOf(*rejected));
    const auto noAction = failureOf<cgictl::Error::InvalidRequestError>(*manager, makeRequest({{"SID", "1"}}));
    ASSERT_TRUE(noAction);
    EXPECT_EQ("unknownAction", actionOf(*noAction));
}

TEST_F(SessionManagerTest, PlainErrorsPassUntouched) {
    auto manager = build(true);
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    // The std::runtime_error is not a BaseCGIError, so failureOf lets it through and EXPECT_THROW
    // sees it as it left runSession. The trace check then shows that it was not reported there as
    // an outer exception.
    EXPECT_THROW(
        failureOf<cgictl::Error::BaseCGIError>(*manager, makeRequest({{"action", "getHosts"}, {"raise", "std"}})),
        std::runtime_error);
    EXPECT_FALSE(trace.contains("Outer exception in runSession function."));
}

// A few sessions, and more than the records that end together beside the next logouts.
TEST_F(SessionManagerTest, ShutdownLogsOutEverySessionInSidOrder) {
    for (const int count : {3, 150}) {
        SCOPED_TRACE(count);
        auto manager = build();
        std::vector<std::string> sids;
        for (int i = 0; i < count; ++i) {
            sids.push_back(login(*manager, "user" + std::to_string(i)));
        }
        // The ids were collected in login order, while the logouts are expected in ascending order
        // of the ids.
        std::sort(sids.begin(), sids.end());
        // Drops whatever the logins recorded, so that only the logouts are compared.
        ConsoleClientDouble::clearJournal();
        quillon_test::TraceCapture trace(cctrace::Level::Debug);
        // Destroying the manager is what logs the sessions out.
        manager.reset();
        EXPECT_TRUE(trace.contains("I've got " + std::to_string(count) + " opened sessions"));
        std::vector<std::string> expected;
        for (const std::string& sid : sids) {
            expected.push_back("userLogout " + sid);
        }
        EXPECT_EQ(expected, ConsoleClientDouble::journal());
    }
}

TEST_F(SessionManagerTest, ShutdownWithoutSessionsRunsNoLogout) {
    auto manager = build();
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    // In Boost.Asio a cancelled wait reports operation_aborted, so this is the call a cancelled
    // expiry timer would make. It must not start a logout, and the id belongs to no session.
    manager->deleteSession(boost::asio::error::operation_aborted, std::string(32, 'A'));
    manager.reset();
    EXPECT_FALSE(trace.contains("I've got "));
    EXPECT_FALSE(trace.contains("Start working function"));
    EXPECT_TRUE(ConsoleClientDouble::journal().empty());
}

// A stop leaves each session's folder to the removal of the whole session storage at exit when the session
// folders go with it (an owner made them), wherever the settings put the storage; otherwise it removes each one.
// Every session is logged out, even when the logouts fail.
TEST_F(SessionManagerTest, ShutdownLeavesTheSessionFoldersToTheStorageRemoval) {
    // The folders of an owner, which removes its storage whole at exit.
    struct OwnersFolders final : cgictl::ISessionFolders {
        // Reports success without making anything; the test creates the folders itself.
        bool makeSessionFolder(const std::string&) const override { return true; }
        // This answer decides whether a stop leaves the session folders in place.
        bool removedWithStorage() const override { return true; }
    } ownersFolders;
    struct Case {
        const char* name;
        bool storageElsewhere;
        bool logoutsFail;
        bool owner;
        bool folderKept;
    };
    // In each row folderKept equals owner: neither the place of the storage nor a failing logout
    // changes the outcome.
    const Case cases[] = {
        {"storage in the application folder", false, false, true, true},
        {"storage in the application folder, logouts fail", false, true, true, true},
        {"storage elsewhere", true, false, true, true},
        {"storage elsewhere, logouts fail", true, true, true, true},
        {"no owner", false, false, false, false},
        {"no owner, logouts fail", false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quillon_test::TempDirectory elsewhere;
        // An empty setting keeps the storage inside the application folder.
        options.sessionFolder = c.storageElsewhere ? toWide(elsewhere.path().string()) : std::wstring();
        // Asks the product's own function for the path, so the test follows the same layout as the
        // manager. The options are captured by reference and must be set before it is called.
        const auto sessionFolderOf = [&](const std::string& sid) {
            return std::filesystem::path(cgictl::sessionDataFolder(options, sid).string());
        };
        auto manager = build(false, quillon_test::doublesTable(), c.owner ? &ownersFolders : nullptr);
        std::vector<std::string> sids = {login(*manager, "a"), login(*manager, "b")};
        std::sort(sids.begin(), sids.end());
        for (const std::string& sid : sids) {
            std::filesystem::create_directories(sessionFolderOf(sid));
            // With a file inside, a folder can go only if its content is removed as well.
            std::ofstream(sessionFolderOf(sid) / "report.xml") << "<report/>";
        }
        ConsoleClientDouble::clearJournal();
        // Set after the logins, which need a working client, and taken back right after the stop,
        // because the flag is static and would reach the following cases and tests.
        ConsoleClientDouble::failing() = c.logoutsFail;
        manager.reset();
        ConsoleClientDouble::failing() = false;
        EXPECT_EQ(std::vector<std::string>({"userLogout " + sids[0], "userLogout " + sids[1]}),
                  ConsoleClientDouble::journal());
        for (const std::string& sid : sids) {
            EXPECT_EQ(c.folderKept, std::filesystem::exists(sessionFolderOf(sid) / "report.xml")) << sid;
        }
        // All cases share one application folder, so folders kept on purpose are cleared before
        // the next round.
        std::filesystem::remove_all(toUtf8(options.getSessionFolder()));
    }
}

// A result held for its poll goes at a stop, with its session.
TEST_F(SessionManagerTest, ShutdownDropsTheResultsHeldForLiveSessions) {
    auto alive = std::make_shared<int>(0);
    // Watches the object without keeping it alive.
    const std::weak_ptr<int> held = alive;
    cgictl::CommandTable commands = quillon_test::doublesTable();
    commands.addRow({"getGroups"}, [alive](const cgictl::CommandContext& context, const cgictl::CGI& request, int id,
                                           const std::string& name, std::ostream&) {
        return boost::make_shared<HeldProbe>(context, request, id, name, alive);
    });
    auto manager = build(false, std::move(commands));
    const std::string sid = login(*manager, "a");
    cgictl::CGI request = makeRequest({{"action", "getGroups"}, {"SID", sid}});
    std::ostringstream out;
    manager->runSession(request, out);
    // An action_id in the answer means that the result waits to be polled, so the manager is
    // holding the command now.
    EXPECT_NE(std::string::npos, out.str().find("action_id")) << out.str();
    // Gives up the test's own reference. The copies left are in the factory of the command table
    // and in the held command, both kept by the manager.
    alive.reset();
    ASSERT_FALSE(held.expired());
    manager.reset();
    // The object is gone only when both the command table and the held command are, so a result
    // that outlived the manager would show here.
    EXPECT_TRUE(held.expired());
}

TEST_F(SessionManagerTest, BuildsTheRequestFromTheAcceptedRequest) {
    // Offers a query string and nothing else. No CONTENT_LENGTH is declared, so there is no body
    // to read.
    struct Source : cgictl::IRequestSource {
        std::optional<std::string> variable(const std::string& name) const override {
            if (name == "QUERY_STRING") {
                return std::string("action=getProductVersion");
            }
            return std::nullopt;
        }
        std::size_t readBody(char*, std::size_t) override { return 0; }
    } source;
    auto manager = build();
    std::ostringstream out;
    manager->runSession(source, out);
    // The action stands only in the query string, so its name in the answer shows that the request
    // was built from the source.
    EXPECT_NE(std::string::npos, out.str().find(R"("action":"getProductVersion")"));
}

TEST_F(SessionManagerTest, RefusesBadPoolBoundsAndNegotiateWithoutItsFront) {
    // A lower bound of 5 above an upper bound of 4 cannot be met, so the constructor must throw.
    options.minFreeObjects = 5;
    options.maxFreeObjects = 4;
    EXPECT_THROW(build(), std::runtime_error);
    // Puts the bounds in order again, so that the second refusal can only come from the
    // authentication setting.
    options.minFreeObjects = 1;
    security.reset();
    options.useNegotiateAuth = true;
    // Filled by hand because build() always sets a factory for the security manager, and here it
    // has to be left out while Negotiate is on.
    cgictl::PipelineServices services;
    services.makeClient = [] { return boost::make_shared<ConsoleClientDouble>(); };
    EXPECT_THROW(cgictl::SessionManager(&options, &options, std::move(services)), std::invalid_argument);
}

// The lines follow the byte order of the names, so capitals come before small letters. Names
// holding "password" in either case show <password>, and the other secrets show <hidden>. A masked
// entry has a blank after its colon, a plain one has none.
TEST(ParameterDump, MasksSecretsAndListsFurtherValuesOnTheirOwnLines) {
    cgictl::CGI request = makeRequest({{"SID", "AB"},
                                       {"action", "getHosts"},
                                       {"password", "p1"},
                                       {"Password", "p2"},
                                       {"confirmPassword", "p3"},
                                       {"SSP_PASSWORD_X", "p4"},
                                       {"HTTP_AUTHORIZATION", "Basic dXNlcjpwdw=="},
                                       {"PROFILE_DATA", "{\"wifiPassword\":\"w\"}"},
                                       {"settings", "{}"},
                                       {"fileContent", "<plist/>"}});
    // Two values under one name: the first follows "ids:" and the second gets a line without the
    // name.
    request.addParam("ids", "1");
    request.addParam("ids", "2");
    const std::string dump = cgictl::dumpRequestParameters(request);
    EXPECT_EQ(
        "\n"
        "HTTP_AUTHORIZATION: <hidden>\n"
        "PROFILE_DATA: <hidden>\n"
        "Password: <password>\n"
        "SID: <hidden>\n"
        "SSP_PASSWORD_X: <password>\n"
        "action:getHosts\n"
        "confirmPassword: <password>\n"
        "fileContent: <hidden>\n"
        "ids:1\n2\n"
        "password: <password>\n"
        "settings: <hidden>\n",
        dump);
}

// Only the id is replaced, up to the semicolon or the line end, so "; expires=x" survives. A
// second cookie in the same text is masked too.
TEST(AnswerTrace, HidesTheSessionCookie) {
    EXPECT_EQ("Set-Cookie: SID=<hidden>; expires=x\r\nSet-Cookie: SID=<hidden>\r\nbody",
              cgictl::maskSessionCookie("Set-Cookie: SID=ABC; expires=x\r\nSet-Cookie: SID=DEF\r\nbody"));
    EXPECT_EQ("no cookie", cgictl::maskSessionCookie("no cookie"));
}

// Recovery codes, enrollment-package passwords, policy and profile contents, images and files never reach the trace.
TEST(AnswerTrace, AnswersOfSecretsAndBytesAreNotCopied) {
    // Holds both a cookie and a code in its body, so masking the cookie alone can be told apart
    // from withholding the whole answer.
    const std::string answer = "Set-Cookie: SID=ABC\r\nContent-Type: application/json\r\n\r\n{\"code\" : \"493-201\"}";
    const std::pair<const char*, const char*> cases[] = {
        {"getAntiTheftRecoveryCode", "<hidden>"}, {"getDevicesMDM", "<hidden>"},
        {"getUserObjects", "<hidden>"},           {"getPolicyData", "<hidden>"},
        {"getPolicyProfile", "<hidden>"},         {"getPolicyProfileSettings", "<hidden>"},
        {"generateQRCode", "<BINARY DATA>"},      {"getDeviceJournalRecordPhoto", "<BINARY DATA>"},
        {"getDashboard", "<BINARY DATA>"},
    };
    for (const auto& [action, shown] : cases) EXPECT_EQ(cgictl::traceableAnswer(action, answer), shown) << action;
    // The choice goes by the action's name, not by the content: for an action outside the list the
    // body is traced as it is and only the cookie is masked.
    EXPECT_EQ(cgictl::traceableAnswer("getUsersMDM", answer),
              "Set-Cookie: SID=<hidden>\r\nContent-Type: application/json\r\n\r\n{\"code\" : \"493-201\"}");
}

}  // namespace
