/*
 * Checks how a failed console command is turned into the error the caller sees. Each test hands
 * runMappingFailures an action name, a callable that raises a chosen error, a callable that
 * answers whether the server is alive, and a source location. The matrix runs one parameterised
 * test over combinations of action, error and server state, and compares the outcome and the
 * number of times the server was asked. Separate tests cover the COM code carried along, the log
 * texts and the run without a failure. The callables are plain lambdas, so no server or session is
 * needed.
 */
#include "console/CommandFailureMapping.h"

#include "frame/Error.h"
#include "platform/com/ComError.h"
#include "tests/support/TraceCapture.h"

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>
#include <boost/lexical_cast.hpp>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using cgictl::Error::errinfo_ComDescription;
using cgictl::Error::errinfo_errorId;
using cgictl::Error::errinfo_message;

// Where the console client's run stands; the errors made by the mapping are raised from there.
const boost::source_location kRunSite("BVClient.cpp", 42, "void BVClient::executeCommand(cgictl::CGI&, std::ostream&)");

// Runtime and Com are raised by a plain throw and carry no Boost attributes; the other four do,
// and that difference decides whether the mapping touches them.
enum class Failure { InternalServer, InvalidRequest, BVVersion, BadCast, Runtime, Com };
// Throws stands for a server that cannot even answer the question; for a mapped command it counts
// the same as No.
enum class Alive { Yes, No, Throws };
// What leaves the call: nothing, the caught error itself, or an error of the program by its id.
enum class Outcome { Returns, SameError, ProgramError };

// Raises the error under test. The attributes attached here are read back in the SameError branch,
// so the texts in both places have to agree.
void raise(Failure failure) {
    switch (failure) {
        case Failure::InternalServer:
            BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError() << errinfo_ComDescription("no such host"));
        case Failure::InvalidRequest:
            BOOST_THROW_EXCEPTION(cgictl::Error::InvalidRequestError() << errinfo_message("No CGI param sortBy found"));
        case Failure::BVVersion:
            BOOST_THROW_EXCEPTION(cgictl::Error::BVVersionError());
        case Failure::BadCast:
            // lexical_cast reads a bool from 0 or 1, not from the word, so this line throws. The
            // library raises it through boost::throw_exception, which gives it the Boost
            // attributes that a hand-written throw of the same type would lack.
            boost::lexical_cast<bool>(std::string("true"));
            break;
        case Failure::Runtime:
            throw std::runtime_error("plain");
        case Failure::Com:
            throw _com_error(E_FAIL);
    }
}

// One row of the matrix. The id is compared for ProgramError alone and is 0 in the other rows.
struct Case {
    const char* action;
    Failure failure;
    Alive alive;
    Outcome outcome;
    int id;  // of the program error, for Outcome::ProgramError
    bool asksIsAlive;
};

// googletest prints a failing parameter through this operator. The enums appear as their
// positions: getHosts with InternalServer and Alive::No prints as getHosts/0/1.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.action << "/" << static_cast<int>(c.failure) << "/" << static_cast<int>(c.alive);
}

class FailureMapping : public ::testing::TestWithParam<Case> {};

TEST_P(FailureMapping, MapsByActionErrorAndServerState) {
    const Case& c = GetParam();
    int isAliveCalls = 0;
    auto isAlive = [&]() -> bool {
        // Counted before the possible throw, so a question that fails still counts as asked.
        ++isAliveCalls;
        if (c.alive == Alive::Throws) throw _com_error(E_POINTER);
        return c.alive == Alive::Yes;
    };
    auto run = [&] { raise(c.failure); };

    switch (c.outcome) {
        case Outcome::Returns:
            EXPECT_NO_THROW(runMappingFailures(c.action, run, isAlive, kRunSite));
            break;
        case Outcome::SameError:
            // Each handler compares the type it caught with the one raised, so swapping one error
            // for another fails here. Where an attribute or code was set, it must come through
            // unchanged.
            try {
                runMappingFailures(c.action, run, isAlive, kRunSite);
                ADD_FAILURE() << "nothing raised";
            } catch (const cgictl::Error::InvalidRequestError& e) {
                EXPECT_EQ(c.failure, Failure::InvalidRequest);
                EXPECT_EQ(*boost::get_error_info<errinfo_message>(e), "No CGI param sortBy found");
            } catch (const cgictl::Error::InternalServerError& e) {
                EXPECT_EQ(c.failure, Failure::InternalServer);
                EXPECT_EQ(*boost::get_error_info<errinfo_ComDescription>(e), "no such host");
            } catch (const boost::bad_lexical_cast&) {
                EXPECT_EQ(c.failure, Failure::BadCast);
            } catch (const std::runtime_error&) {
                EXPECT_EQ(c.failure, Failure::Runtime);
            } catch (const _com_error& e) {
                EXPECT_EQ(c.failure, Failure::Com);
                EXPECT_EQ(e.Error(), E_FAIL);
            }
            break;
        case Outcome::ProgramError:
            try {
                runMappingFailures(c.action, run, isAlive, kRunSite);
                // Reached when the mapping returns normally, which would otherwise pass unnoticed
                // because no handler runs.
                ADD_FAILURE() << "nothing raised";
            } catch (const cgictl::Error::BaseCGIError& e) {
                const int32_t* id = boost::get_error_info<errinfo_errorId>(e);
                // Stops the test before the null pointer is read.
                ASSERT_NE(id, nullptr);
                EXPECT_EQ(*id, c.id);
                // The id and the class have to agree: 1, 3 and 10 each belong to one class. Any
                // other id leaves this false, so a new program error needs a line of its own here.
                const bool rightClass = (c.id == 1 && dynamic_cast<const cgictl::Error::OstrelStoppedError*>(&e)) ||
                                        (c.id == 3 && dynamic_cast<const cgictl::Error::AuthenticationError*>(&e)) ||
                                        (c.id == 10 && dynamic_cast<const cgictl::Error::BVVersionError*>(&e));
                EXPECT_TRUE(rightClass);
                // The location must be kRunSite and not the line in raise. This also holds for the
                // version error, which comes in and goes out as the same class: it has to be
                // raised anew, not passed on.
                ASSERT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
                EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(e), kRunSite.function_name());
                EXPECT_STREQ(*boost::get_error_info<boost::throw_file>(e), kRunSite.file_name());
                EXPECT_EQ(*boost::get_error_info<boost::throw_line>(e), 42);
            }
            break;
    }
    // Checks the exact number, so asking twice fails as well as asking where the row says not to.
    EXPECT_EQ(isAliveCalls, c.asksIsAlive ? 1 : 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Matrix, FailureMapping, ::testing::Values(
    // The logout always ends normally on a program error, without asking the server.
    Case{"userLogout", Failure::InternalServer, Alive::No,     Outcome::Returns,      0,  false},
    Case{"userLogout", Failure::InvalidRequest, Alive::Throws, Outcome::Returns,      0,  false},
    // A failed login is an authentication failure, but for an unsupported server version.
    Case{"userLogin",  Failure::InternalServer, Alive::Yes,    Outcome::ProgramError, 3,  false},
    Case{"userLogin",  Failure::InvalidRequest, Alive::No,     Outcome::ProgramError, 3,  false},
    Case{"userLogin",  Failure::BVVersion,      Alive::Yes,    Outcome::ProgramError, 10, false},
    Case{"getHosts",   Failure::BVVersion,      Alive::No,     Outcome::ProgramError, 10, false},
    // Any other action asks the server: alive, the command's own error is answered...
    Case{"getHosts",   Failure::InternalServer, Alive::Yes,    Outcome::SameError,    0,  true},
    Case{"getHosts",   Failure::InvalidRequest, Alive::Yes,    Outcome::SameError,    0,  true},
    Case{"getHosts",   Failure::BadCast,        Alive::Yes,    Outcome::SameError,    0,  true},
    // ...gone, or not even able to say, the server has stopped.
    Case{"getHosts",   Failure::InternalServer, Alive::No,     Outcome::ProgramError, 1,  true},
    Case{"getGroups",  Failure::BadCast,        Alive::No,     Outcome::ProgramError, 1,  true},
    Case{"getHosts",   Failure::InternalServer, Alive::Throws, Outcome::ProgramError, 1,  true},
    Case{"GetBrivaneVersion", Failure::InvalidRequest, Alive::Throws, Outcome::ProgramError, 1, true},
    // Errors without attributes are not the client's to map.
    Case{"getHosts",   Failure::Runtime,        Alive::No,     Outcome::SameError,    0,  false},
    Case{"getHosts",   Failure::Com,            Alive::No,     Outcome::SameError,    0,  false},
    Case{"userLogout", Failure::Com,            Alive::No,     Outcome::SameError,    0,  false},
    Case{"userLogin",  Failure::Runtime,        Alive::No,     Outcome::SameError,    0,  false}));
// clang-format on

TEST(FailureMappingDetails, StoppedServerCarriesTheComErrorOfTheQuestion) {
    try {
        // Two errors are in play: the command's own, and the E_POINTER raised by the question. The
        // resulting error must carry the code of the second.
        runMappingFailures(
            "getHosts", [] { BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError()); },
            []() -> bool { throw _com_error(E_POINTER); }, kRunSite);
        FAIL() << "nothing raised";
    } catch (const cgictl::Error::OstrelStoppedError& e) {
        // The attribute is 16 bits wide, so of the HRESULT 0x80004003 the upper half is dropped.
        const uint16_t* code = boost::get_error_info<cgictl::Error::errinfo_ComError>(e);
        ASSERT_NE(code, nullptr);
        EXPECT_EQ(*code, 0x4003);  // E_POINTER's low word
        EXPECT_EQ(*boost::get_error_info<errinfo_errorId>(e), 1);
    }
}

TEST(FailureMappingDetails, LogsTheCaughtErrorsTypeAndMessage) {
    // The capture has to exist before the call, or the messages would be gone by the time they are
    // looked for.
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    // A logout is used because its program errors are swallowed, so the log can be examined
    // without a try block.
    runMappingFailures(
        "userLogout", [] { BOOST_THROW_EXCEPTION(cgictl::Error::SessionIdNotFoundError()); }, [] { return true; },
        kRunSite);
    EXPECT_TRUE(trace.contains("Catch block of exception."));
    EXPECT_TRUE(trace.contains("Error.message == SessionIdNotFoundError"));
    bool typeLogged = false;
    for (const std::string& text : trace.texts()) {
        // Prefix and class name must stand in the same text. The name is searched as a part, which
        // leaves open how the type is spelled around it.
        typeLogged |= text.find("Unknown error during execute calling: ") != std::string::npos &&
                      text.find("SessionIdNotFoundError") != std::string::npos;
    }
    EXPECT_TRUE(typeLogged);
}

TEST(FailureMappingDetails, SuccessAsksNothing) {
    bool asked = false;
    // The assignment is also the lambda's return value, so asking would both be recorded and
    // answer "alive".
    EXPECT_NO_THROW(runMappingFailures(
        "getHosts", [] {}, [&] { return asked = true; }, kRunSite));
    EXPECT_FALSE(asked);
}

}  // namespace
