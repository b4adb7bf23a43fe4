// The connection manager in-process on a loopback port, driven by a TLS FastCGI client,
// with a scripted session manager in place of the request pipeline.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fastcgi.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include "FcgiTestClient.h"
#include "cctool/UniqueFd.h"
#include "fastcgi_transport/AnswerSent.h"
#include "fastcgi_transport/ConnectionBounds.h"
#include "fastcgi_transport/ConnectionManager.h"
#include "fastcgi_transport/Transport.h"
#include "frame/Error.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComError.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/TraceCapture.h"

namespace {

using quillon_test::within;
using testing_fcgi::Answer;
using testing_fcgi::ClientOptions;
using testing_fcgi::encodeRecord;
using testing_fcgi::FcgiTestClient;
using testing_fcgi::NameValues;
using testing_fcgi::Record;
using Clock = std::chrono::steady_clock;

// The kit reads the list once per process: every test here runs with it.
const bool kWebServerList = [] {
    ::setenv("FCGI_WEB_SERVER_ADDRS", "127.0.0.1", 1);
    return true;
}();

const std::string kJsonHead = "Content-Type: application/json\r\n\r\n";
const std::string kTextHead = "Content-Type: text/plain\r\n\r\n";

struct TestOptions : cgictl::IConnectionOptions {
    std::string listen;
    int32_t childs = 3;
    int32_t stallSeconds = 60;
    std::string getListen() const override { return listen; }
    // Room for the bodies of several records that the echo answers carry back.
    int32_t getStdinMaxReadSize() const override { return 200000; }
    int32_t getListenQueueBacklog() const override { return 200; }
    int32_t getTotalChilds() const override { return childs; }
    int32_t getTransferStallTimeout() const override { return stallSeconds; }
};

// Answers by the query string: "echo" returns the query variables and the body,
// "big" a 1 MiB body, the others raise what their name says.
class ScriptedSessionManager : public cgictl::ISessionManager {
public:
    void runSession(cgictl::IRequestSource& request, std::ostream& out) override {
        ++calls;
        const std::string query = request.variable("QUERY_STRING").value_or("");
        if (query == "echo") {
            std::string body(400000, '\0');
            body.resize(request.readBody(body.data(), body.size()));
            out << kTextHead << request.variable("HTTP_X_TEST").value_or("-") << "|" << body;
        } else if (query == "big") {
            out << kTextHead << std::string(1 << 20, 'x');
        } else if (query == "runtime") {
            throw std::runtime_error("T \"quoted\"\n");
        } else if (query == "int") {
            throw 7;
        } else if (query == "session") {
            BOOST_THROW_EXCEPTION(cgictl::Error::SessionIdNotFoundError() << cgictl::Error::errinfo_action("getHosts"));
        } else if (query == "boost") {
            BOOST_THROW_EXCEPTION(std::runtime_error("hidden"));
        } else if (query == "com") {
            // Component code 1259 (the low 16 bits): the administration server has stopped.
            throw _com_error(static_cast<HRESULT>(0x800404EB));
        } else if (query == "apartment") {
            // S_FALSE: the handler thread has already joined the multithreaded apartment.
            const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            CoUninitialize();
            out << kTextHead << (hr == S_FALSE ? "initialised" : "not initialised");
        } else if (query == "flushed") {
            // A served file's chunk: flushed, then the handler waits for the next one (here: for the test).
            out << kTextHead << std::string(kFlushedPart, 'f') << std::flush;
            const bool released = release.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            out << (released ? "second" : "not released");
        } else if (query == "hold") {
            // A long request: its handler thread is busy until the test lets it go on.
            ++holding;
            const bool freed = unhold.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            out << kTextHead << (freed ? "held" : "not freed");
        } else if (query == "huge") {
            // More than every buffer between the handler and a client that does not read.
            const std::string block(1 << 20, 'h');
            out << kTextHead;
            for (int i = 0; i < 64 && out; ++i) out << block;
        } else if (query == "cut") {
            out << kTextHead << std::string(kFlushedPart, 'c') << std::flush;
            throw cgictl::TransferAborted("the file could not be read on");
        } else if (query == "cut-early") {
            // A file that fails right after its head: nothing of the answer has been sent yet.
            out << kTextHead << std::string(100, 'c');
            throw cgictl::TransferAborted("the file could not be read on");
        } else if (query == "sent") {
            // A transfer's last bytes: its share lasts until they have left this host.
            out << kTextHead << std::string(kSentPart, 's');
            const bool sent = cgictl::waitUntilSent(out);
            waited.set_value(sent);
            out << (sent ? "|sent" : "|not sent");
        } else if (query == "partial") {
            out << "Status: 200\r\n";
            throw std::runtime_error("late");
        } else {
            out << kTextHead << "ok";
        }
    }
    std::atomic<int> calls{0};
    std::promise<void> release;  // lets the "flushed" answer go on
    std::promise<bool> waited;   // what the "sent" answer's wait gave
    std::atomic<int> holding{0};
    std::promise<void> freeHeld;  // lets every "hold" answer go on
    std::shared_future<void> unhold = freeHeld.get_future().share();
    // More than a client's small receive buffer holds, less than the server's send buffer.
    static constexpr std::size_t kSentPart = 60000;
    // More than the transport gathers before it sends on its own.
    static constexpr std::size_t kFlushedPart = 100000;
};

class ConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = testing_fcgi::freeLoopbackPort();
        options_.listen = "localhost:" + std::to_string(port_);
        manager_ = std::make_unique<cgictl::ConnectionManager>(&options_, &sessions_);
    }
    void TearDown() override {
        if (running_) {
            manager_->stop();
        }
    }
    void start() {
        manager_->run();
        running_ = true;
    }
    static std::vector<std::pair<std::string, std::string>> query(const std::string& q) {
        return {{"QUERY_STRING", q}, {"REQUEST_METHOD", "GET"}, {"HTTP_X_TEST", "header"}};
    }
    // One connection per handler thread, each running a request held until `sessions_.freeHeld` is set.
    void holdEveryHandlerThread(std::vector<std::unique_ptr<FcgiTestClient>>& clients);
    // Fills the connection cap with plain connections that each send `sent` (nothing, or the start of a handshake)
    // and no more, then asks as the web server: the time from the first of them to its answer, or none without one.
    std::optional<std::chrono::milliseconds> askBehindAFullCap(const std::string& sent,
                                                               std::vector<std::unique_ptr<FcgiTestClient>>& fillers);

    uint16_t port_ = 0;
    TestOptions options_;
    ScriptedSessionManager sessions_;
    std::unique_ptr<cgictl::ConnectionManager> manager_;
    bool running_ = false;
};

void ConnectionManagerTest::holdEveryHandlerThread(std::vector<std::unique_ptr<FcgiTestClient>>& clients) {
    for (int i = 0; i < options_.childs; ++i) {
        clients.push_back(std::make_unique<FcgiTestClient>(port_));
        ASSERT_TRUE(clients.back()->sendRequest(query("hold"))) << i;
    }
    ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return sessions_.holding.load() == options_.childs; }));
}

// A client that reads none of its answers: what it holds of them stays small, and it waits long for the rest.
ClientOptions notReadingClient() {
    ClientOptions options;
    options.receiveBuffer = 4096;
    options.timeout = std::chrono::seconds(5);
    return options;
}

std::string messageOf(const cgictl::Error::ConnectionManagerError& e) {
    const std::string* message = boost::get_error_info<cgictl::Error::errinfo_message>(e);
    return message ? *message : std::string();
}

TEST_F(ConnectionManagerTest, AnswersARequestWithItsVariablesAndBody) {
    start();
    FcgiTestClient client(port_);
    ASSERT_TRUE(client.connected());
    EXPECT_GE(client.tlsVersion(), TLS1_2_VERSION);
    const std::string body(150000, 'b');  // several STDIN records

    const Answer answer = client.request(query("echo"), body);

    EXPECT_TRUE(answer.ended);
    EXPECT_EQ(answer.stdoutText, kTextHead + "header|" + body);
}

TEST_F(ConnectionManagerTest, KeptConnectionCarriesFurtherRequestsUntilOneIsNotKept) {
    options_.childs = 2;
    start();
    FcgiTestClient client(port_);
    ASSERT_TRUE(client.connected());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(client.request(query("plain")).stdoutText, kTextHead + "ok") << i;
    }
    // Other clients are served while the kept connection sits idle.
    FcgiTestClient other(port_);
    EXPECT_EQ(other.request(query("plain")).stdoutText, kTextHead + "ok");

    EXPECT_EQ(client.request(query("plain"), "", /*keepConnection=*/false).stdoutText, kTextHead + "ok");
    EXPECT_TRUE(client.peerClosed());
    EXPECT_EQ(sessions_.calls.load(), 7);
}

// A web server cuts a body into records of whatever size its buffer gives, padded or not, and its writes cut
// the records anywhere (a record head across two TLS records): the body arrives whole and in order, and the kept
// connection stays in step for the next request.
TEST_F(ConnectionManagerTest, BodyInRecordsCutAnywhereArrivesWhole) {
    options_.childs = 1;
    start();
    FcgiTestClient client(port_);
    ASSERT_TRUE(client.connected());
    struct Case {
        std::size_t bodySize;
        FcgiTestClient::Split split;
    };
    const Case cases[] = {
        {3000, {{1, 7, 8, 9}, 7, 5}},  {150000, {{8191, 8192, 8193}, 3, 8191}},
        {150000, {{16376}, 0, 16384}},  // a front with a 16 KiB buffer
        {150000, {{65535}, 0, 65536}}, {150000, {{100, 65535, 1, 30000}, 1, 1000}},
        {150000, {{40000}, 5, 7}},
    };
    for (const Case& c : cases) {
        std::string body(c.bodySize, '\0');
        for (std::size_t i = 0; i < body.size(); ++i) {
            body[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);  // a lost or repeated piece shows
        }
        const std::string label = std::to_string(c.split.recordSizes.front()) + "/" + std::to_string(c.split.writeSize);
        ASSERT_TRUE(client.sendSplitRequest(query("echo"), body, c.split)) << label;
        const Answer answer = client.readAnswer();
        EXPECT_TRUE(answer.ended) << label;
        EXPECT_TRUE(answer.stdoutText == kTextHead + "header|" + body) << label << ": " << answer.stdoutText.size();
    }
    EXPECT_EQ(sessions_.calls.load(), 6);
}

// A front whose buffer holds more than a record can carry sends a longer record whose length field wraps; the
// kit then meets body bytes where a record head should be. The request is refused, never served with the part
// before the break.
// The peer's fault, not this server's: the trace shows a short body as a warning, with no error.
TEST_F(ConnectionManagerTest, BodyThatBreaksOffIsRefusedNotServedShort) {
    start();
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    FcgiTestClient client(port_);
    ASSERT_TRUE(client.connected());
    NameValues params = query("echo");
    params.emplace_back("CONTENT_LENGTH", "90000");
    ASSERT_TRUE(client.sendSplitRequest(params, std::string(90000, 'b'), {{90000}}));
    const Answer answer = client.readAnswer();
    EXPECT_TRUE(answer.ended);
    EXPECT_EQ(answer.stdoutText.rfind(kJsonHead, 0), 0u) << answer.stdoutText;
    EXPECT_NE(answer.stdoutText.find("The request body broke off after 24464 bytes"), std::string::npos)
        << answer.stdoutText;
    const std::vector<cctrace::TraceRecord> records = trace.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const cctrace::TraceRecord& r) {
        return r.level() == static_cast<int>(cctrace::Level::Warning) &&
               r.text().find("CONTENT_LENGTH is 90000 bytes, but read 24464 bytes") != std::string::npos;
    })) << trace.joined();
    EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](const cctrace::TraceRecord& r) {
        return r.level() >= static_cast<int>(cctrace::Level::Error);
    })) << trace.joined();
    FcgiTestClient next(port_);
    EXPECT_EQ(next.request(query("echo"), "next").stdoutText, kTextHead + "header|next");
}

// A body the handler leaves unread (a refused one) must not stand before the next request of the
// kept connection.
TEST_F(ConnectionManagerTest, UnreadBodyDoesNotBreakTheKeptConnection) {
    options_.childs = 1;
    start();
    FcgiTestClient client(port_);
    ASSERT_TRUE(client.connected());
    for (const std::size_t size : {std::size_t(10), std::size_t(6000), std::size_t(150000)}) {
        EXPECT_EQ(client.request(query("plain"), std::string(size, 'b')).stdoutText, kTextHead + "ok") << size;
        const Answer next = client.request(query("echo"), "next");
        EXPECT_TRUE(next.ended) << size;
        EXPECT_EQ(next.stdoutText, kTextHead + "header|next") << size;
    }
    EXPECT_EQ(sessions_.calls.load(), 6);
}

// A request still arriving and a kept connection between requests wait without a handler thread: the only
// thread serves every other client meanwhile, and the paused request is answered once it is whole.
TEST_F(ConnectionManagerTest, PausedRequestsAndIdleConnectionsHoldNoHandlerThread) {
    options_.childs = 1;
    start();
    FcgiTestClient idle(port_);
    ASSERT_EQ(idle.request(query("plain")).stdoutText, kTextHead + "ok");
    const std::string body(5000, 'p');
    std::vector<std::unique_ptr<FcgiTestClient>> paused;
    for (int i = 0; i < 3; ++i) {
        paused.push_back(std::make_unique<FcgiTestClient>(port_));
        // All but the last bytes of the body and the empty record that ends it.
        ASSERT_TRUE(paused.back()->sendSplitRequest(query("echo"), body, {{4000}, 0, 0, 108}));
    }
    for (int i = 0; i < 3; ++i) {
        FcgiTestClient other(port_);
        EXPECT_EQ(other.request(query("plain")).stdoutText, kTextHead + "ok") << i;
    }
    EXPECT_EQ(idle.request(query("plain")).stdoutText, kTextHead + "ok");
    for (const auto& client : paused) {
        ASSERT_TRUE(client->sendHeldBack());
        EXPECT_EQ(client->readAnswer().stdoutText, kTextHead + "header|" + body);
    }
    EXPECT_EQ(sessions_.calls.load(), 8);
}

// A request that would bring more than the body limit and its head is handed over cut at that limit: its body
// reads fail at once, the request is refused, and its connection is not kept.
TEST_F(ConnectionManagerTest, RequestOverTheLimitIsRefusedAndItsConnectionClosed) {
    options_.childs = 1;
    start();
    FcgiTestClient client(port_);
    ASSERT_TRUE(client.sendRequest(query("echo"), std::string(options_.getStdinMaxReadSize() + 100000, 'o')));
    const Answer answer = client.readAnswer();
    EXPECT_TRUE(answer.ended);
    EXPECT_NE(answer.stdoutText.find("The request body broke off after"), std::string::npos) << answer.stdoutText;
    EXPECT_TRUE(client.peerClosed());

    FcgiTestClient next(port_);
    EXPECT_EQ(next.request(query("echo"), "next").stdoutText, kTextHead + "header|next");
}

// A kept connection stays in step with its web server after a request it did not serve whole, as the front keeps
// it: a body refused on its head is answered at once, and what the front still sends of that request (the rest of
// its body, its end or its abort, before or after the answer has come) is taken out; a request whose body is
// arriving when the front aborts it is ended with FCGI_END_REQUEST and never reaches a handler thread. The next
// request on the connection is answered, after a rest far past the refused request's limit too (a whole body the
// front sends before it reads the answer). A refusal or an abort on a connection the front did not ask to keep ends
// the connection after the answer, with the close-notify and the end, every write of the front's going through (what
// it still sends is dropped), so that it reads the answer whole; a reset would cost it what it had not read yet.
TEST_F(ConnectionManagerTest, AKeptConnectionStaysInStepAfterARefusalOrAnAbort) {
    options_.childs = 1;
    start();
    constexpr uint8_t kAbortRequest = 2;
    const std::size_t limit = static_cast<std::size_t>(options_.getStdinMaxReadSize());
    NameValues overParams = query("echo");
    overParams.emplace_back("CONTENT_LENGTH", std::to_string(limit + 1));
    NameValues underParams = query("echo");
    underParams.emplace_back("CONTENT_LENGTH", "5000");
    // A request's head (its FCGI_BEGIN_REQUEST and PARAMS stream), and the rest of it: its body in records and the
    // empty one that ends it.
    const auto split = [](const NameValues& params, const std::string& body, bool keep) {
        const std::string whole = FcgiTestClient::requestBytes(1, params, body, keep);
        const std::size_t head = FcgiTestClient::requestBytes(1, params, "", keep).size() - 8;
        return std::make_pair(whole.substr(0, head), whole.substr(head));
    };
    const auto [refused, refusedRest] = split(overParams, std::string(limit + 1, 'r'), true);
    const std::string arriving = split(underParams, "", true).first;
    const auto [unkeptRefused, unkeptRest] = split(overParams, std::string(limit + 1, 'r'), false);
    const std::string unkeptArriving = split(underParams, "", false).first;
    const std::string arrivingPart = encodeRecord(FCGI_STDIN, 1, std::string(1000, 'a'));
    const std::string abort = encodeRecord(kAbortRequest, 1, "");
    // The test client's body records are as long as they can be.
    const std::size_t oneRecord = 65535 + 8;
    const std::size_t twoRecords = 2 * oneRecord;
    const std::string next = FcgiTestClient::requestBytes(2, query("plain"));
    const std::string tooLong =
        FcgiTestClient::requestBytes(1, overParams, std::string(2 * limit, 'r')).substr(refused.size());
    // A whole body many times the limit, as a web server sends one it holds whole before it reads the answer.
    const std::string farTooLong =
        FcgiTestClient::requestBytes(1, overParams, std::string(20 * limit, 'r')).substr(refused.size());

    // What comes after each write: the refusal, the end alone of an aborted request, the next request's answer,
    // nothing yet, or the end of the connection (its close-notify, never a reset).
    enum class Then { Refusal, Ended, Answered, Nothing, Closed };
    struct Step {
        std::string bytes;
        Then then;
    };
    struct Case {
        const char* label;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the rest of a refused body and its end, after the answer",
         {{refused, Then::Refusal}, {refusedRest + next, Then::Answered}}},
        {"part of the rest before the answer, the rest and its end after it",
         {{refused + refusedRest.substr(0, 70000), Then::Refusal},
          {refusedRest.substr(70000), Then::Nothing},
          {next, Then::Answered}}},
        {"part of the rest, then its abort",
         {{refused + refusedRest.substr(0, oneRecord), Then::Refusal}, {abort + next, Then::Answered}}},
        {"part of the rest, a record cut, then the next request",
         {{refused + refusedRest.substr(0, 100000), Then::Refusal},
          {refusedRest.substr(100000, 20000), Then::Nothing},
          {refusedRest.substr(120000, twoRecords - 120000) + next, Then::Answered}}},
        {"the next request at once", {{refused, Then::Refusal}, {next, Then::Answered}}},
        {"a body aborted while it arrives",
         {{arriving + arrivingPart, Then::Nothing}, {abort, Then::Ended}, {next, Then::Answered}}},
        {"a rest past the limit", {{refused, Then::Refusal}, {tooLong + next, Then::Answered}}},
        {"a whole body far past the limit, sent before the answer is read",
         {{refused + farTooLong + next, Then::Refusal}, {"", Then::Answered}}},
        {"a refusal not kept", {{unkeptRefused + unkeptRest.substr(0, 1000), Then::Refusal}, {"", Then::Closed}}},
        {"an abort not kept",
         {{unkeptArriving + arrivingPart, Then::Nothing}, {abort, Then::Ended}, {"", Then::Closed}}},
    };
    ClientOptions prompt;
    prompt.timeout = std::chrono::seconds(5);
    for (const Case& c : cases) {
        const int calls = sessions_.calls.load();
        int served = 0;
        FcgiTestClient client(port_, prompt);
        ASSERT_TRUE(client.connected()) << c.label;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const std::string at = std::string(c.label) + ", step " + std::to_string(i);
            ASSERT_TRUE(step.bytes.empty() || client.sendRaw(step.bytes)) << at;
            if (step.then == Then::Nothing) {
                // Read by the poller before the next write comes.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            } else if (step.then == Then::Closed) {
                EXPECT_EQ(client.peerEnd(), FcgiTestClient::PeerEnd::CloseNotify) << at;
            } else {
                const Answer answer = client.readAnswer();
                EXPECT_TRUE(answer.ended) << at;
                if (step.then == Then::Refusal) {
                    EXPECT_EQ(answer.stdoutText.rfind(kJsonHead, 0), 0u) << at << ": " << answer.stdoutText;
                    ++served;
                } else if (step.then == Then::Answered) {
                    EXPECT_EQ(answer.stdoutText, kTextHead + "ok") << at;
                    ++served;
                } else {
                    EXPECT_EQ(answer.stdoutText, "") << at;
                }
            }
        }
        // An aborted request never reached a handler thread.
        EXPECT_EQ(sessions_.calls.load() - calls, served) << c.label;
    }
}

// The rest of a body refused on its head may pause between its records as long as the web server likes: the
// connection waits as a kept one between requests does, and no timer closes it under the web server's next request,
// past the request limit too. A record of it that stalls mid-way for the bound on a request still arriving closes
// it; a record of a rest past the limit that comes later than that bound after the rest passed the limit ends it
// after the refusal, with its close-notify, the record's write going through. So does a management record there: a
// peer that streams them holds the connection no longer.
TEST_F(ConnectionManagerTest, ARefusedBodysRestMayPauseBetweenItsRecordsButNotWithinOne) {
    options_.childs = 2;
    start();
    const std::size_t limit = static_cast<std::size_t>(options_.getStdinMaxReadSize());
    const auto refusedBody = [](std::size_t size) {
        NameValues params = query("echo");
        params.emplace_back("CONTENT_LENGTH", std::to_string(size));
        const std::string whole = FcgiTestClient::requestBytes(1, params, std::string(size, 'r'));
        return std::make_pair(whole, FcgiTestClient::requestBytes(1, params).size() - 8);
    };
    const auto [whole, head] = refusedBody(limit + 1);
    const auto [farWhole, farHead] = refusedBody(8 * limit);
    const std::size_t oneRecord = 65535 + 8;  // the test client's body records are as long as they can be
    const std::size_t pastLimit = farHead + 6 * oneRecord;
    ASSERT_GT(pastLimit, limit + cgictl::kRequestHeadAllowance);
    ClientOptions patient;
    patient.timeout = cgictl::kRequestReadTimeout + std::chrono::seconds(5);
    FcgiTestClient pausing(port_, patient);
    FcgiTestClient stalling(port_, patient);
    FcgiTestClient pausingPast(port_, patient);
    FcgiTestClient streaming(port_, patient);
    FcgiTestClient managing(port_, patient);
    ASSERT_TRUE(pausing.sendRaw(whole.substr(0, head + oneRecord)));
    ASSERT_TRUE(stalling.sendRaw(whole.substr(0, head + oneRecord + 100)));
    ASSERT_TRUE(pausingPast.sendRaw(farWhole.substr(0, pastLimit)));
    ASSERT_TRUE(streaming.sendRaw(farWhole.substr(0, pastLimit)));
    ASSERT_TRUE(managing.sendRaw(farWhole.substr(0, pastLimit)));
    for (FcgiTestClient* client : {&pausing, &stalling, &pausingPast, &streaming, &managing}) {
        const Answer refusal = client->readAnswer();
        ASSERT_TRUE(refusal.ended);
        ASSERT_EQ(refusal.stdoutText.rfind(kJsonHead, 0), 0u) << refusal.stdoutText;
    }
    const Clock::time_point answered = Clock::now();

    EXPECT_TRUE(stalling.peerClosed());
    const auto stalled = Clock::now() - answered;
    std::this_thread::sleep_until(answered + cgictl::kRequestReadTimeout + std::chrono::milliseconds(500));
    const std::string plain = FcgiTestClient::requestBytes(2, query("plain"));
    const Answer next = pausing.sendRaw(whole.substr(head + oneRecord) + plain) ? pausing.readAnswer() : Answer{};
    const Answer nextPast = pausingPast.sendRaw(plain) ? pausingPast.readAnswer() : Answer{};
    const bool streamed = streaming.sendRaw(farWhole.substr(pastLimit, oneRecord));
    constexpr uint8_t kGetValues = 9;
    const bool managed = managing.sendRaw(testing_fcgi::encodeRecord(kGetValues, 0, ""));

    EXPECT_GE(stalled, cgictl::kRequestReadTimeout / 2);
    EXPECT_EQ(next.stdoutText, kTextHead + "ok");
    EXPECT_EQ(nextPast.stdoutText, kTextHead + "ok");
    EXPECT_TRUE(streamed);
    EXPECT_EQ(streaming.peerEnd(), FcgiTestClient::PeerEnd::CloseNotify);
    EXPECT_TRUE(managed);
    EXPECT_EQ(managing.peerEnd(), FcgiTestClient::PeerEnd::CloseNotify);
}

// A record head that shows the request will pass the limit hands the request over before the rest has come: the
// kit reads the bytes that came and no more, never what the kept connection's buffer held for an earlier request.
TEST_F(ConnectionManagerTest, RequestThatWouldPassTheLimitIsRefusedWithTheBytesThatCame) {
    options_.childs = 1;
    start();
    FcgiTestClient client(port_);
    ASSERT_TRUE(client.connected());
    const std::string earlier(150000, 'e');
    ASSERT_EQ(client.request(query("echo"), earlier).stdoutText, kTextHead + "header|" + earlier);

    // Three full records and a shorter one come, then only the head of a full record that would pass the limit.
    const std::size_t limit = static_cast<std::size_t>(options_.getStdinMaxReadSize()) + cgictl::kRequestHeadAllowance;
    const std::size_t sent = 3 * 65535 + 30000;
    ASSERT_LT(sent + 5 * 8 + 100, limit);
    ASSERT_GT(sent + 65535, limit);
    FcgiTestClient::Split split{{65535, 65535, 65535, 30000, 65535}};
    split.holdBack = 65535 + 8;  // the last record's content and the empty record after it
    ASSERT_TRUE(client.sendSplitRequest(query("echo"), std::string(sent + 65535, 'n'), split));

    const Answer answer = client.readAnswer();
    EXPECT_TRUE(answer.ended);
    const std::string shown = answer.stdoutText.substr(0, 300);
    EXPECT_EQ(answer.stdoutText.rfind(kJsonHead, 0), 0u) << shown;
    const std::string brokeOff = "The request body broke off after ";
    const std::size_t at = answer.stdoutText.find(brokeOff);
    ASSERT_NE(at, std::string::npos) << shown;
    EXPECT_LE(std::stoul(answer.stdoutText.substr(at + brokeOff.size())), sent) << shown;
    EXPECT_TRUE(client.peerClosed());
}

TEST_F(ConnectionManagerTest, HandlerThreadsServeInsideTheMultithreadedApartment) {
    options_.childs = 2;
    start();
    FcgiTestClient client(port_);
    EXPECT_EQ(client.request(query("apartment")).stdoutText, kTextHead + "initialised");
}

TEST_F(ConnectionManagerTest, LargeAnswerArrivesWhole) {
    start();
    FcgiTestClient client(port_);
    const Answer answer = client.request(query("big"));
    EXPECT_TRUE(answer.ended);
    EXPECT_EQ(answer.stdoutText, kTextHead + std::string(1 << 20, 'x'));
}

// What the handler flushes reaches the web server while the rest of the answer is still to come.
TEST_F(ConnectionManagerTest, FlushedPartArrivesBeforeTheAnswerGoesOn) {
    start();
    FcgiTestClient client(port_);
    ASSERT_TRUE(client.sendRequest(query("flushed")));
    const std::string firstPart = kTextHead + std::string(ScriptedSessionManager::kFlushedPart, 'f');

    const Answer first = client.readAnswer(firstPart.size());
    sessions_.release.set_value();
    const Answer rest = client.readAnswer();

    EXPECT_FALSE(first.ended);
    EXPECT_EQ(first.stdoutText, firstPart);
    EXPECT_TRUE(rest.ended);
    EXPECT_EQ(rest.stdoutText, "second");
}

TEST_F(ConnectionManagerTest, FailuresAreAnsweredWithTheJsonErrorAnswer) {
    start();
    quillon_test::TraceCapture trace(cctrace::Level::Debug);
    struct Case {
        const char* query;
        std::string answer;
    };
    const Case cases[] = {
        {"runtime", kJsonHead + R"({"action":"unknownAction","error":{"id":0,"message":"T \"quoted\"\n"}})"},
        {"int", kJsonHead + R"({"action":"unknownAction","error":{"id":0,"message":"InternalServerError"}})"},
        {"session", kJsonHead + R"({"action":"getHosts","error":{"id":2,"message":"SessionIdNotFoundError"}})"},
        {"boost", kJsonHead + R"({"action":"unknownAction","error":{"id":0,"message":"InternalServerError"}})"},
        {"com", kJsonHead + R"({"action":"unknownAction","error":{"id":1,"message":"InternalServerError"}})"},
        {"partial", "Status: 200\r\n" + kJsonHead + R"({"action":"unknownAction","error":{"id":0,"message":"late"}})"},
    };
    FcgiTestClient client(port_);
    for (const Case& c : cases) {
        const Answer answer = client.request(query(c.query));
        EXPECT_TRUE(answer.ended) << c.query;
        EXPECT_EQ(answer.stdoutText, c.answer) << c.query;
    }
    // A Boost error is answered with the default message; its diagnostics go to the trace.
    EXPECT_TRUE(trace.contains("hidden"));
}

// A HEAD runs as a GET does, and its answer is the head alone, whatever followed it (a file, an error answer): the
// web server takes the head for the whole answer. The kept connection serves on.
TEST_F(ConnectionManagerTest, AHeadIsAnsweredWithTheHeadAlone) {
    start();
    const auto head = [](const std::string& q) {
        auto params = query(q);
        params[1].second = "HEAD";
        return params;
    };
    const std::pair<const char*, std::string> cases[] = {
        {"big", kTextHead}, {"plain", kTextHead}, {"session", kJsonHead}};
    FcgiTestClient client(port_);
    for (const auto& [asked, answer] : cases) {
        const Answer answered = client.request(head(asked));
        EXPECT_TRUE(answered.ended) << asked;
        EXPECT_EQ(answered.stdoutText, answer) << asked;
    }
    EXPECT_EQ(client.request(query("big")).stdoutText, kTextHead + std::string(1 << 20, 'x'));
    EXPECT_EQ(sessions_.calls.load(), 4);
}

// An answer that cannot be completed after part of it went out ends without END_REQUEST and with its
// connection cut, so the web server fails the client's answer at once; the thread serves on.
// The web server gets what was written of the answer, never nothing: it would send a request that got no byte of
// its answer again, to be run twice.
TEST_F(ConnectionManagerTest, AnAbortedAnswerCutsItsConnectionAndServingGoesOn) {
    options_.childs = 1;
    start();
    for (const std::string cut : {"cut", "cut-early"}) {
        SCOPED_TRACE(cut);
        quillon_test::TraceCapture trace(cctrace::Level::Error);
        FcgiTestClient client(port_);
        const Answer answer = client.request(query(cut));
        EXPECT_FALSE(answer.ended);
        EXPECT_EQ(answer.stdoutText.substr(0, kTextHead.size()), kTextHead);
        EXPECT_LE(answer.stdoutText.size(), kTextHead.size() + ScriptedSessionManager::kFlushedPart);
        EXPECT_TRUE(client.peerClosed());
        EXPECT_TRUE(trace.contains("ends abnormally")) << trace.joined();

        FcgiTestClient next(port_);
        EXPECT_EQ(next.request(query("plain")).stdoutText, kTextHead + "ok");
    }
}

// A web server that stops reading holds its handler thread for the stall time at most: the answer then
// ends abnormally and the only thread serves the next connection.
TEST_F(ConnectionManagerTest, AReaderThatStopsFreesItsThreadAfterTheStallTime) {
    options_.childs = 1;
    options_.stallSeconds = 1;
    start();
    quillon_test::TraceCapture trace(cctrace::Level::Error);
    FcgiTestClient stalled(port_);
    ASSERT_TRUE(stalled.sendRequest(query("huge")));

    const auto begun = std::chrono::steady_clock::now();
    FcgiTestClient next(port_);
    EXPECT_EQ(next.request(query("plain")).stdoutText, kTextHead + "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(8));
    EXPECT_TRUE(trace.contains("ends abnormally")) << trace.joined();
}

// While every handler thread serves a long request, new connections are still accepted and their handshakes run:
// a new one's request waits only for the first free thread.
TEST_F(ConnectionManagerTest, HandshakesGoOnWhileEveryHandlerThreadIsBusy) {
    options_.childs = 2;
    start();
    std::vector<std::unique_ptr<FcgiTestClient>> busy;
    ASSERT_NO_FATAL_FAILURE(holdEveryHandlerThread(busy));

    const Clock::time_point begun = Clock::now();
    ClientOptions patient;
    patient.timeout = std::chrono::seconds(5);
    FcgiTestClient fresh(port_, patient);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
    const bool sent = fresh.connected() && fresh.sendRequest(query("plain"));
    sessions_.freeHeld.set_value();

    EXPECT_TRUE(sent);
    EXPECT_LT(took.count(), 2500);
    EXPECT_EQ(fresh.readAnswer().stdoutText, kTextHead + "ok");
    for (const auto& client : busy) {
        EXPECT_EQ(client->readAnswer().stdoutText, kTextHead + "held");
    }
}

// Web servers that send request after request on their kept connections but read no answer: the transport still
// accepts, runs handshakes and serves a new connection at once.
TEST_F(ConnectionManagerTest, ConnectionsThatDoNotReadTheirAnswersDoNotHoldUpANewOne) {
    options_.childs = 4;
    start();
    const ClientOptions notReading = notReadingClient();
    std::vector<std::unique_ptr<FcgiTestClient>> pipelining;
    for (int i = 0; i < 20; ++i) {
        // Each sends at once: a connection silent for long after its handshake is closed.
        pipelining.push_back(std::make_unique<FcgiTestClient>(port_, notReading));
        ASSERT_TRUE(pipelining.back()->connected()) << i;
        ASSERT_TRUE(pipelining.back()->sendRequests(query("plain"), 2000)) << i;
    }
    // Until the answers that fit the buffers between are written and no more can be.
    int served = -1;
    within(std::chrono::seconds(10), [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::exchange(served, sessions_.calls.load()) == served;
    });

    const Clock::time_point begun = Clock::now();
    ClientOptions patient;
    patient.timeout = std::chrono::seconds(5);
    FcgiTestClient fresh(port_, patient);
    ASSERT_TRUE(fresh.connected());
    EXPECT_EQ(fresh.request(query("plain")).stdoutText, kTextHead + "ok");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
    EXPECT_LT(took.count(), 2500) << served << " requests served before";
}

// An answer's wait for its bytes to leave returns once the web server has taken them all, and fails once the
// web server has taken none of them for the stall time.
TEST_F(ConnectionManagerTest, TheWaitForAnAnswersBytesEndsWhenTheyLeftOrStalled) {
    options_.stallSeconds = 1;
    start();
    ClientOptions small;
    small.receiveBuffer = 4096;
    const std::string whole = kTextHead + std::string(ScriptedSessionManager::kSentPart, 's');
    {
        FcgiTestClient stalled(port_, small);
        ASSERT_TRUE(stalled.sendRequest(query("sent")));
        std::future<bool> waited = sessions_.waited.get_future();
        ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(waited.get());
        EXPECT_EQ(stalled.readAnswer().stdoutText, whole + "|not sent");
    }
    sessions_.waited = {};
    FcgiTestClient reader(port_, small);
    EXPECT_EQ(reader.request(query("sent")).stdoutText, whole + "|sent");
}

TEST_F(ConnectionManagerTest, PlainFastCgiWithoutTlsIsRefusedAndServingGoesOn) {
    options_.childs = 1;
    start();
    quillon_test::TraceCapture trace(cctrace::Level::Error);
    {
        ClientOptions plain;
        plain.tls = false;
        FcgiTestClient client(port_, plain);
        ASSERT_TRUE(client.connected());
        client.sendRaw(std::string("\x01\x01\x00\x01\x00\x08\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00", 16));
        EXPECT_TRUE(client.peerClosed());
    }
    FcgiTestClient client(port_);
    EXPECT_EQ(client.request(query("plain")).stdoutText, kTextHead + "ok");
    EXPECT_TRUE(trace.contains("Bad connection handler"));
}

// Records of request id 0 are the transport's to answer: whatever names or lengths they carry, the process lives
// on, the connection is answered (or closed when the record cannot be read) and serving goes on.
TEST_F(ConnectionManagerTest, ManagementRecordsAreAnsweredAndServingGoesOn) {
    options_.childs = 2;
    start();
    constexpr uint8_t kGetValues = 9;
    constexpr uint8_t kGetValuesResult = 10;
    constexpr uint8_t kUnknownType = 11;
    const std::string conns = "FCGI_MAX_CONNS";
    const std::string reqs = "FCGI_MAX_REQS";
    const std::string mpxs = "FCGI_MPXS_CONNS";
    const auto getValues = [](const std::vector<std::string>& names, uint8_t padding = 0) {
        NameValues pairs;
        for (const std::string& name : names) {
            pairs.emplace_back(name, "");
        }
        return encodeRecord(kGetValues, 0, testing_fcgi::encodeNameValues(pairs), padding);
    };
    enum class Reply { Values, UnknownType, Closed };
    struct Case {
        const char* label;
        std::string bytes;
        Reply reply;
        std::vector<std::string> names;  // the names a result carries, sorted
        uint8_t type = 0;                // the type an unknown-type record names
        bool requestFollows = false;     // a whole request comes in the same write
    };
    const Case cases[] = {
        {"one name four times, before a request",
         getValues({conns, conns, conns, conns}),
         Reply::Values,
         {conns},
         0,
         true},
        {"one name four times", getValues({conns, conns, conns, conns}), Reply::Values, {conns}},
        {"every name and an unknown one, padded",
         getValues({reqs, "FCGI_NO_SUCH_NAME", mpxs, conns}, 5),
         Reply::Values,
         {conns, reqs, mpxs}},
        {"no name", getValues({}), Reply::Values, {}},
        {"a begin request", encodeRecord(1, 0, std::string("\0\1\1\0\0\0\0\0", 8)), Reply::UnknownType, {}, 1},
        {"an unknown type", encodeRecord(20, 0, "xyz"), Reply::UnknownType, {}, 20},
        {"a name longer than the record",
         encodeRecord(kGetValues, 0, std::string("\x0e\0", 2) + "FCGI_MAX"),
         Reply::Closed,
         {}},
        {"a four-byte name length past the record",
         encodeRecord(kGetValues, 0, std::string("\xff\xff\xff\xff\x00", 5) + conns),
         Reply::Closed,
         {}},
    };
    ClientOptions prompt;
    prompt.timeout = std::chrono::seconds(5);
    for (const Case& c : cases) {
        FcgiTestClient client(port_, prompt);
        ASSERT_TRUE(client.connected()) << c.label;
        ASSERT_TRUE(client.sendRaw(c.bytes + (c.requestFollows ? FcgiTestClient::requestBytes(1, query("plain")) : "")))
            << c.label;
        if (c.reply == Reply::Closed) {
            EXPECT_TRUE(client.peerClosed()) << c.label;
        } else {
            const std::optional<Record> reply = client.readRecord();
            ASSERT_TRUE(reply) << c.label;
            EXPECT_EQ(reply->requestId, 0) << c.label;
            if (c.reply == Reply::UnknownType) {
                EXPECT_EQ(reply->type, kUnknownType) << c.label;
                EXPECT_EQ(reply->content.size(), 8u) << c.label;
                EXPECT_EQ(reply->content.substr(0, 1), std::string(1, static_cast<char>(c.type))) << c.label;
            } else {
                EXPECT_EQ(reply->type, kGetValuesResult) << c.label;
                const std::optional<NameValues> pairs = testing_fcgi::decodeNameValues(reply->content);
                ASSERT_TRUE(pairs) << c.label;
                std::vector<std::string> names;
                for (const auto& [name, value] : *pairs) {
                    names.push_back(name);
                    EXPECT_TRUE(!value.empty() &&
                                std::all_of(value.begin(), value.end(), [](char d) { return d >= '0' && d <= '9'; }))
                        << c.label << ": " << name << "=" << value;
                }
                std::sort(names.begin(), names.end());
                EXPECT_EQ(names, c.names) << c.label;
            }
            const Answer answer = c.requestFollows ? client.readAnswer() : client.request(query("plain"));
            EXPECT_EQ(answer.stdoutText, kTextHead + "ok") << c.label;
        }
        FcgiTestClient next(port_, prompt);
        EXPECT_EQ(next.request(query("plain")).stdoutText, kTextHead + "ok") << c.label;
    }
}

TEST_F(ConnectionManagerTest, ClientOfferingOnlyTls11IsRefused) {
    options_.childs = 1;
    start();
    ClientOptions old;
    old.maxTlsVersion = TLS1_1_VERSION;
    FcgiTestClient refused(port_, old);
    EXPECT_FALSE(refused.connected());

    FcgiTestClient client(port_);
    EXPECT_EQ(client.request(query("plain")).stdoutText, kTextHead + "ok");
}

TEST_F(ConnectionManagerTest, PeerOutsideTheWebServerListIsClosedUnanswered) {
    options_.childs = 1;
    start();
    ClientOptions stranger;
    stranger.tls = false;
    stranger.sourceAddress = "127.0.0.2";
    FcgiTestClient refused(port_, stranger);
    ASSERT_TRUE(refused.connected());
    EXPECT_TRUE(refused.peerClosed());

    FcgiTestClient client(port_);
    EXPECT_EQ(client.request(query("plain")).stdoutText, kTextHead + "ok");
    EXPECT_EQ(sessions_.calls.load(), 1);
}

TEST_F(ConnectionManagerTest, SilentClientDoesNotKeepOthersWaiting) {
    options_.childs = 2;
    start();
    ClientOptions silent;
    silent.tls = false;
    FcgiTestClient quiet(port_, silent);
    ASSERT_TRUE(quiet.connected());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    ClientOptions patient;
    patient.timeout = std::chrono::milliseconds(8000);
    FcgiTestClient client(port_, patient);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.request(query("plain")).stdoutText, kTextHead + "ok");
    // The silent one is dropped once its handshake time is over.
    EXPECT_TRUE(quiet.peerClosed());
}

// On a loaded machine the web server may begin its handshake seconds after it connects, and send its request
// seconds after the handshake: while it still waits for the connection itself (the front's timeout connect, 5 s),
// the connection is not closed under it, which would cost its request a second before the web server tried again.
TEST_F(ConnectionManagerTest, AWebServerSlowToSpeakAtEitherStepIsServed) {
    options_.childs = 2;
    start();
    const std::chrono::milliseconds slow(3500);
    ClientOptions lateHandshake;
    lateHandshake.speakAfter = slow;
    std::string lateAnswer;
    std::thread late([&] {
        FcgiTestClient client(port_, lateHandshake);
        lateAnswer = client.connected() ? client.request(query("plain")).stdoutText : "no handshake";
    });
    FcgiTestClient lateRequest(port_);
    std::this_thread::sleep_for(slow);
    const std::string lateRequestAnswer =
        lateRequest.connected() ? lateRequest.request(query("plain")).stdoutText : "no handshake";
    late.join();

    EXPECT_EQ(lateAnswer, kTextHead + "ok");
    EXPECT_EQ(lateRequestAnswer, kTextHead + "ok");
}

std::optional<std::chrono::milliseconds> ConnectionManagerTest::askBehindAFullCap(
    const std::string& sent, std::vector<std::unique_ptr<FcgiTestClient>>& fillers) {
    ClientOptions plain;
    plain.tls = false;
    const auto filling = Clock::now();
    for (std::size_t i = 0; i < cgictl::kMaxConnections; ++i) {
        fillers.push_back(std::make_unique<FcgiTestClient>(port_, plain));
        EXPECT_TRUE(fillers.back()->connected() && (sent.empty() || fillers.back()->sendRaw(sent))) << i;
        // In steps the accept loop keeps up with: a connection that finds the listen queue full is retried by
        // the kernel a second later, which would read as the wait this case is about.
        if (i % 32 == 31) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    FcgiTestClient client(port_);
    if (!client.connected() || client.request(query("plain")).stdoutText != kTextHead + "ok") {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - filling);
}

// Connections that never start their handshake fill the connection cap only until a new one comes: the oldest
// of them makes room, so the web server's connection is served long before their handshake time ends.
TEST_F(ConnectionManagerTest, ConnectionsThatNeverSendCannotKeepTheWebServerOut) {
    options_.childs = 2;
    start();
    std::vector<std::unique_ptr<FcgiTestClient>> quiet;
    const auto took = askBehindAFullCap("", quiet);
    ASSERT_TRUE(took) << "no answer behind the silent connections";
    // Without room made, the client would wait until the oldest one's grace ends, kUnfinishedGrace from its accept
    // (its handshake time ends later still), which came after the filling began: a client kept out fails here
    // however slow the machine, and one let in has that whole time for the filling and its own request.
    static_assert(cgictl::kUnfinishedGrace < cgictl::kHandshakeTimeout);
    const std::chrono::milliseconds keptOut = cgictl::kUnfinishedGrace;
    EXPECT_LT(took->count(), keptOut.count()) << "ms from the first silent connection to the answer";
    EXPECT_TRUE(quiet.front()->peerClosed());
}

// Connections that begin their handshake and stall keep their places through their grace, and no longer: the
// web server's connection waits for the oldest one's grace to end, not for its handshake time.
TEST_F(ConnectionManagerTest, ConnectionsStalledInTheirHandshakeKeepTheWebServerOutOnlyThroughTheirGrace) {
    options_.childs = 2;
    start();
    std::vector<std::unique_ptr<FcgiTestClient>> stalled;
    const auto took = askBehindAFullCap(std::string("\x16\x03\x01", 3), stalled);
    ASSERT_TRUE(took) << "no answer behind the stalled connections";
    // Kept out until the oldest one's handshake time ends, kHandshakeTimeout from its accept, the client fails here
    // however slow the machine; let in at the grace's end, it has the time between for the filling and its request.
    EXPECT_LT(took->count(), cgictl::kHandshakeTimeout.count()) << "ms from the first stalled connection to the answer";
    EXPECT_TRUE(stalled.front()->peerClosed());
}

TEST_F(ConnectionManagerTest, HandlerThreadsRunFromRunToStop) {
    EXPECT_FALSE(manager_->hasHandlerThreads());
    start();
    EXPECT_TRUE(manager_->hasHandlerThreads());
    manager_->stop();
    running_ = false;
    EXPECT_FALSE(manager_->hasHandlerThreads());
}

TEST_F(ConnectionManagerTest, WithoutHandlerThreadsTheWaitingRunReturnsAtOnce) {
    options_.childs = 0;
    manager_->runAndWait();
    running_ = true;
    EXPECT_FALSE(manager_->hasHandlerThreads());
}

TEST_F(ConnectionManagerTest, StopEndsIdleThreadsAndTheirKeptConnection) {
    options_.childs = 4;
    start();
    FcgiTestClient kept(port_);  // a kept connection waits for its next request
    ASSERT_EQ(kept.request(query("plain")).stdoutText, kTextHead + "ok");
    quillon_test::TraceCapture trace(cctrace::Level::Debug);

    const Clock::time_point begin = Clock::now();
    manager_->stop();
    running_ = false;
    const auto took = Clock::now() - begin;

    EXPECT_LT(took, std::chrono::milliseconds(3500));
    EXPECT_TRUE(trace.contains("All threads done"));
    EXPECT_TRUE(kept.peerClosed());
}

// A transfer that a web server takes slowly but steadily would go on for minutes: a stop ends it within moments.
TEST_F(ConnectionManagerTest, StopEndsATransferStillUnderWayWithinMoments) {
    options_.childs = 2;
    start();
    FcgiTestClient reader(port_);
    ASSERT_TRUE(reader.sendRequest(query("huge")));
    std::atomic<bool> stopped{false};
    std::atomic<std::size_t> taken{0};
    std::thread reading([&] {
        // 32 KiB every 100 ms; bounded, so that the test ends whatever the stop does.
        const Clock::time_point until = Clock::now() + std::chrono::seconds(15);
        while (!stopped.load() && Clock::now() < until) {
            const Answer part = reader.readAnswer(32 * 1024);
            taken += part.stdoutText.size();
            if (part.ended || part.stdoutText.size() < 32 * 1024) {
                return;  // the answer or its connection ended
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const bool moving = within(std::chrono::seconds(5), [&] { return taken.load() >= 256 * 1024; });

    const Clock::time_point begun = Clock::now();
    manager_->stop();
    running_ = false;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
    stopped.store(true);
    reading.join();

    EXPECT_TRUE(moving);
    EXPECT_LT(took.count(), 5000);
    EXPECT_LT(taken.load(), std::size_t{64} << 20);
}

// A request still running when the stop's grace ends has its answer at once: the JSON error answer, whole and
// ended, for its own request id, so that the web server does not send it again to be run a second time; what the
// handler writes after it goes nowhere. A request still waiting for a thread never ran: its connection is closed
// without a byte, for the web server to send it again.
TEST_F(ConnectionManagerTest, AtTheGracesEndARunningRequestIsAnsweredAndAWaitingOneClosedUnanswered) {
    options_.childs = 1;
    start();
    ClientOptions patient;
    patient.timeout = std::chrono::seconds(5);
    FcgiTestClient running(port_, patient);
    ASSERT_TRUE(running.sendRequest(query("hold")));
    ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return sessions_.holding.load() == 1; }));
    FcgiTestClient waiting(port_, patient);
    ASSERT_TRUE(waiting.sendRequest(query("plain")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // read whole, it waits for the busy thread

    std::thread stopping([this] { manager_->stop(); });
    std::vector<Record> records;
    while (records.size() < 4) {
        const std::optional<Record> record = running.readRecord();
        if (!record) {
            break;
        }
        records.push_back(*record);
        if (record->type == FCGI_END_REQUEST) {
            break;
        }
    }
    sessions_.freeHeld.set_value();
    stopping.join();
    running_ = false;

    const std::string stopped =
        kJsonHead + R"({"action":"unknownAction","error":{"id":0,"message":")" + cgictl::kStoppedMessage + R"("}})";
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].type, FCGI_STDOUT);
    EXPECT_EQ(records[0].content, stopped);
    EXPECT_EQ(records[1].type, FCGI_STDOUT);
    EXPECT_EQ(records[1].content, "");
    EXPECT_EQ(records[2].type, FCGI_END_REQUEST);
    EXPECT_EQ(records[2].content, std::string(8, '\0'));
    for (const Record& record : records) {
        EXPECT_EQ(record.requestId, 1);
    }
    EXPECT_FALSE(running.readRecord());
    const Answer unanswered = waiting.readAnswer();
    EXPECT_EQ(unanswered.stdoutText, "");
    EXPECT_FALSE(unanswered.ended);
}

// An answer that had begun when the grace ended is cut as any answer past the grace: what went out stays the
// answer, and no second one follows.
TEST_F(ConnectionManagerTest, AnAnswerBegunBeforeTheGracesEndIsCutWithoutASecondAnswer) {
    options_.childs = 2;
    start();
    FcgiTestClient begun(port_);
    ASSERT_TRUE(begun.sendRequest(query("flushed")));
    const std::string firstPart = kTextHead + std::string(ScriptedSessionManager::kFlushedPart, 'f');
    ASSERT_EQ(begun.readAnswer(firstPart.size()).stdoutText, firstPart);

    std::thread stopping([this] { manager_->stop(); });
    std::this_thread::sleep_for(cgictl::kStopGrace + std::chrono::milliseconds(500));
    sessions_.release.set_value();
    const Answer rest = begun.readAnswer();
    stopping.join();
    running_ = false;

    EXPECT_EQ(rest.stdoutText, "");
    EXPECT_FALSE(rest.ended);
    EXPECT_TRUE(begun.peerClosed());
}

// Requests whose handlers go on just as the grace ends race the stop's sweep: whichever claims each answer first,
// its peer gets one answer, whole and ended, never none and never two.
TEST_F(ConnectionManagerTest, RequestsGoingOnAsTheGraceEndsGetOneAnswerEach) {
    options_.childs = 8;
    start();
    std::vector<std::unique_ptr<FcgiTestClient>> clients;
    ASSERT_NO_FATAL_FAILURE(holdEveryHandlerThread(clients));

    const Clock::time_point stopped = Clock::now();
    std::thread stopping([this] { manager_->stop(); });
    std::this_thread::sleep_until(stopped + cgictl::kStopGrace);
    sessions_.freeHeld.set_value();
    stopping.join();
    running_ = false;

    const std::string stoppedAnswer =
        kJsonHead + R"({"action":"unknownAction","error":{"id":0,"message":")" + cgictl::kStoppedMessage + R"("}})";
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const Answer answer = clients[i]->readAnswer();
        EXPECT_TRUE(answer.ended) << i;
        EXPECT_TRUE(answer.stdoutText == kTextHead + "held" || answer.stdoutText == stoppedAnswer)
            << i << ": " << answer.stdoutText;
        EXPECT_FALSE(clients[i]->readRecord()) << i;
    }
}

TEST_F(ConnectionManagerTest, StopClosesTheListenerThoughNoThreadWasAccepting) {
    options_.childs = 1;
    start();
    FcgiTestClient kept(port_);  // a kept connection waits for its next request
    ASSERT_EQ(kept.request(query("plain")).stdoutText, kTextHead + "ok");

    manager_->stop();
    running_ = false;

    // A new connection is refused, not queued where nobody will serve it.
    ClientOptions tcpOnly;
    tcpOnly.tls = false;
    FcgiTestClient late(port_, tcpOnly);
    EXPECT_FALSE(late.connected());
}

TEST_F(ConnectionManagerTest, ListensAgainOnItsPortRightAfterAStop) {
    options_.childs = 1;
    start();
    {
        // Closed from the server side first, the connection lingers in TIME_WAIT on the listen
        // port, as the connections of a stopped process do when it is started again.
        ClientOptions stranger;
        stranger.tls = false;
        stranger.sourceAddress = "127.0.0.2";
        FcgiTestClient client(port_, stranger);
        ASSERT_TRUE(client.connected());
        EXPECT_TRUE(client.peerClosed());
    }
    manager_->stop();
    running_ = false;

    manager_ = std::make_unique<cgictl::ConnectionManager>(&options_, &sessions_);
    const Clock::time_point begin = Clock::now();
    start();
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(1000));
    FcgiTestClient client(port_);
    EXPECT_EQ(client.request(query("plain")).stdoutText, kTextHead + "ok");
}

// A unix socket that listens at `path` and accepts nothing: a connection to it stays pending.
int pendingListener(const std::string& path) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0) {
        ADD_FAILURE() << "can't listen at " << path;
    }
    return listener;
}

// A start that cannot listen leaves the front as it was: the certificate file it reads, and no word to it.
TEST_F(ConnectionManagerTest, BusyPortGivesTwelveAttemptsThenTheErrorAndLeavesTheFrontAlone) {
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    quillon_test::TempDirectory folder;
    const std::string certificate = folder.file("fastcgi-cert.pem");
    std::ofstream(certificate) << "the running process's certificate";
    const int front = pendingListener(folder.file("front.sock"));
    const cctool::UniqueFd folderFd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    manager_->setCertificateFile({folderFd.get(), "fastcgi-cert.pem", "fastcgi-cert.pem.tmp", certificate});
    manager_->setFrontAdminSocket(folder.file("front.sock"));
    quillon_test::TraceCapture trace(cctrace::Level::Debug);

    const Clock::time_point begin = Clock::now();
    try {
        manager_->run();
        FAIL() << "run did not fail";
    } catch (const cgictl::Error::ConnectionManagerError& e) {
        EXPECT_EQ(messageOf(e),
                  "FCGX_OpenSocket() on " + options_.listen + " with a backlog of 200: Address already in use");
    }
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(4095));
    ::close(blocker);
    EXPECT_EQ(quillon_test::readFile(certificate), "the running process's certificate");
    pollfd told{front, POLLIN, 0};
    EXPECT_EQ(::poll(&told, 1, 0), 0) << "the front was told";
    ::close(front);

    int attempts = 0;
    for (const std::string& text : trace.texts()) {
        attempts += text.find("Attempt ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(attempts, 12);
    EXPECT_TRUE(trace.contains("Attempt 11 to open the socket on " + options_.listen + " after 2048 ms..."));
    EXPECT_TRUE(trace.contains("Can't open socket on " + options_.listen + " to listen to."));
}

TEST_F(ConnectionManagerTest, ListenTextThatCanNeverWorkIsRefusedAtOnce) {
    struct Case {
        std::string listen;
        std::string message;
    };
    const Case cases[] = {
        {"otherhost:" + std::to_string(port_), "only localhost may be listened on"},
        {"localhost", "no port to listen on"},
    };
    for (const Case& c : cases) {
        options_.listen = c.listen;
        const Clock::time_point begin = Clock::now();
        try {
            manager_->run();
            FAIL() << c.listen;
        } catch (const cgictl::Error::ConnectionManagerError& e) {
            EXPECT_NE(messageOf(e).find(c.message), std::string::npos) << messageOf(e);
        }
        EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(1000)) << c.listen;
    }
}

TEST_F(ConnectionManagerTest, CertificateFileMatchesWhatClientsAreShown) {
    quillon_test::TempDirectory folder;
    const std::string path = folder.file("fastcgi-cert.pem");
    const cctool::UniqueFd folderFd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    manager_->setCertificateFile({folderFd.get(), "fastcgi-cert.pem", "fastcgi-cert.pem.tmp", path});
    start();
    FcgiTestClient client(port_);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(quillon_test::readFile(path), client.peerCertificatePem());
}

// The connection cap held by local peers that behave: however they use their connections, a new one is not kept
// waiting in the listen backlog.

// A new connection's plain request: its answer (empty when it got none) and how long it took from the connect.
std::pair<std::string, std::chrono::milliseconds> freshRequest(uint16_t port) {
    const Clock::time_point begun = Clock::now();
    ClientOptions patient;
    patient.timeout = std::chrono::seconds(5);
    FcgiTestClient fresh(port, patient);
    const std::string answer = fresh.connected()
                                   ? fresh.request({{"QUERY_STRING", "plain"}, {"REQUEST_METHOD", "GET"}}).stdoutText
                                   : std::string();
    return {answer, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun)};
}

// Kept connections each used moments ago, as by a peer that sends a whole request every few seconds and reads its
// answer: the one idle longest makes room, the others go on. A web server may write its next request on that one
// before it could see it end: the request is answered, and the connection ends with its answer.
TEST_F(ConnectionManagerTest, AtTheCapTheConnectionIdleLongestMakesRoomAndEndsWithItsNextAnswer) {
    options_.childs = 4;
    start();
    std::vector<std::unique_ptr<FcgiTestClient>> keepers;
    for (std::size_t i = 0; i < cgictl::kMaxConnections; ++i) {
        keepers.push_back(std::make_unique<FcgiTestClient>(port_));
        ASSERT_EQ(keepers.back()->request(query("plain")).stdoutText, kTextHead + "ok") << i;
    }

    const auto [answer, took] = freshRequest(port_);
    const Answer late = keepers.front()->request(query("plain"));

    EXPECT_EQ(answer, kTextHead + "ok");
    EXPECT_LT(took.count(), 2000);
    EXPECT_TRUE(late.ended);
    EXPECT_EQ(late.stdoutText, kTextHead + "ok");
    EXPECT_TRUE(keepers.front()->peerClosed());
    EXPECT_EQ(keepers.back()->request(query("plain")).stdoutText, kTextHead + "ok");
    // With the cap full again, the next one idle longest makes room; left unused, it ends too.
    keepers.push_back(std::make_unique<FcgiTestClient>(port_));
    EXPECT_EQ(keepers.back()->request(query("plain")).stdoutText, kTextHead + "ok");
    EXPECT_EQ(freshRequest(port_).first, kTextHead + "ok");
    EXPECT_TRUE(keepers[1]->peerClosed());
}

// A kept connection whose next request has begun (its first byte sent along with the request before, as by a peer
// that dribbles its requests so that it is never more than moments into one): it had its grace before its first
// request, so it makes room before the kept connections idle longest, though it was accepted last.
TEST_F(ConnectionManagerTest, AtTheCapAKeptConnectionWhoseNextRequestIsComingMakesRoomBeforeIdleOnes) {
    options_.childs = 4;
    start();
    std::vector<std::unique_ptr<FcgiTestClient>> keepers;
    for (std::size_t i = 0; i + 1 < cgictl::kMaxConnections; ++i) {
        keepers.push_back(std::make_unique<FcgiTestClient>(port_));
        ASSERT_EQ(keepers.back()->request(query("plain")).stdoutText, kTextHead + "ok") << i;
    }
    FcgiTestClient dribbler(port_);
    const std::string request = FcgiTestClient::requestBytes(1, query("plain"));
    ASSERT_TRUE(dribbler.sendRaw(request + request.substr(0, 1)));
    ASSERT_EQ(dribbler.readAnswer().stdoutText, kTextHead + "ok");
    // The handler thread hands the connection back to the poller right after the answer has left.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto [answer, took] = freshRequest(port_);

    EXPECT_EQ(answer, kTextHead + "ok");
    EXPECT_LT(took.count(), 2000);
    EXPECT_TRUE(dribbler.peerClosed());
    EXPECT_EQ(keepers.front()->request(query("plain")).stdoutText, kTextHead + "ok");
}

// Kept connections with requests pipelined and their answers unread: once their answers have stood still, the one
// stalled longest makes room.
TEST_F(ConnectionManagerTest, AtTheCapAConnectionWhoseAnswersStandStillMakesRoomForANewOne) {
    options_.childs = 4;
    start();
    const ClientOptions notReading = notReadingClient();
    // Each answer a few kilobytes: a few of them fill what the client side holds.
    const NameValues echo = {
        {"QUERY_STRING", "echo"}, {"REQUEST_METHOD", "GET"}, {"HTTP_X_TEST", std::string(2000, 'e')}};
    std::vector<std::unique_ptr<FcgiTestClient>> pipelining;
    for (std::size_t i = 0; i < cgictl::kMaxConnections; ++i) {
        pipelining.push_back(std::make_unique<FcgiTestClient>(port_, notReading));
        ASSERT_TRUE(pipelining.back()->connected()) << i;
        ASSERT_TRUE(pipelining.back()->sendRequests(echo, 50)) << i;
    }
    // Until the answers that fit the buffers between are written and no more can be, then long enough for a peer
    // taking its answer to have shown it.
    int served = -1;
    within(std::chrono::seconds(20), [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return std::exchange(served, sessions_.calls.load()) == served;
    });
    std::this_thread::sleep_for(cgictl::kSendingStill);

    const auto [answer, took] = freshRequest(port_);

    EXPECT_EQ(answer, kTextHead + "ok");
    EXPECT_LT(took.count(), 2000) << served << " requests served before";
}

// What a connection's peer sends is read and a connection closed without holding a thread or losing an answer.

// A peer that streams empty records of an unknown type as fast as the server takes them and reads every answer, on
// one non-blocking socket, so that it never lets the server find the socket empty, until `until`. True when the
// server ended the connection first.
bool streamManagementRecords(uint16_t port, Clock::time_point until) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    // Answers are read many at a time, so the peer reads faster than the server can answer.
    SSL_set_read_ahead(ssl.get(), 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           SSL_connect(ssl.get()) == 1 && ::fcntl(fd, F_SETFL, O_NONBLOCK) == 0;
    std::string records;
    while (records.size() < 16384) {
        records += encodeRecord(20, 0, "");
    }
    std::vector<char> answers(1 << 16);
    bool ended = !connected;
    while (!ended && Clock::now() < until) {
        pollfd entry{fd, POLLIN | POLLOUT, 0};
        ::poll(&entry, 1, 100);
        const int written = SSL_write(ssl.get(), records.data(), static_cast<int>(records.size()));
        ended = written <= 0 && SSL_get_error(ssl.get(), written) != SSL_ERROR_WANT_WRITE &&
                SSL_get_error(ssl.get(), written) != SSL_ERROR_WANT_READ;
        for (int n = 1; n > 0 && !ended;) {
            n = SSL_read(ssl.get(), answers.data(), static_cast<int>(answers.size()));
            ended = n <= 0 && SSL_get_error(ssl.get(), n) != SSL_ERROR_WANT_READ &&
                    SSL_get_error(ssl.get(), n) != SSL_ERROR_WANT_WRITE;
        }
    }
    ::close(fd);
    return ended && connected;
}

// Peers that keep sending management records and read every answer are cut like any request that brings too
// much; they never hold the handler threads, the standby or the timer's thread from a new connection.
TEST_F(ConnectionManagerTest, PeersStreamingManagementRecordsAreCutAndHoldNoThread) {
    options_.childs = 2;
    start();
    const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
    std::vector<std::future<bool>> cut;
    for (int i = 0; i < 4; ++i) {
        cut.push_back(std::async(std::launch::async, [this, until] { return streamManagementRecords(port_, until); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto [answer, took] = freshRequest(port_);

    EXPECT_EQ(answer, kTextHead + "ok");
    EXPECT_LT(took.count(), 1000);
    for (std::size_t i = 0; i < cut.size(); ++i) {
        EXPECT_TRUE(cut[i].get()) << i;
    }
}

// A close that cannot drain (here: every draining place taken) while the peer's bytes lie unread resets the
// connection; what was sent before the reset, the answer's end and the close-notify, still reaches the peer.
TEST_F(ConnectionManagerTest, AnAnswerEndsWholeWhenItsCloseCannotDrain) {
    options_.childs = 2;
    start();
    // Each drains while its peer sends within the draining wait: a poke keeps the first ones in it while the last
    // ones come, opened side by side so that all are in well within the whole drain's bound.
    constexpr std::size_t kGroups = 4;
    std::vector<std::vector<std::unique_ptr<FcgiTestClient>>> draining(kGroups);
    const auto poke = [](const std::vector<std::unique_ptr<FcgiTestClient>>& clients) {
        for (const auto& client : clients) {
            client->sendRaw("x");
        }
    };
    std::vector<std::future<bool>> opened;
    for (auto& group : draining) {
        opened.push_back(std::async(std::launch::async, [this, &group, &poke] {
            for (std::size_t i = 0; i < cgictl::kMaxDraining / kGroups; ++i) {
                group.push_back(std::make_unique<FcgiTestClient>(port_));
                if (group.back()->request(query("plain"), "", /*keepConnection=*/false).stdoutText !=
                    kTextHead + "ok") {
                    return false;
                }
                if (i % 16 == 15) {
                    poke(group);
                }
            }
            return true;
        }));
    }
    for (std::future<bool>& group : opened) {
        ASSERT_TRUE(group.get());
    }
    for (const auto& group : draining) {
        poke(group);
    }

    // A body over the limit is refused on its head; more of it comes while the head is served and lies unread. The
    // connection is not kept, so it ends with the answer.
    FcgiTestClient refused(port_);
    NameValues params = query("hold");
    const std::size_t over = static_cast<std::size_t>(options_.getStdinMaxReadSize()) + 1;
    params.emplace_back("CONTENT_LENGTH", std::to_string(over));
    const std::string whole = FcgiTestClient::requestBytes(1, params, std::string(over, 'b'), false);
    const std::size_t head = FcgiTestClient::requestBytes(1, params, "", false).size() - 8;
    ASSERT_TRUE(refused.sendRaw(whole.substr(0, head)));
    ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return sessions_.holding.load() == 1; }));
    ASSERT_TRUE(refused.sendRaw(whole.substr(head, 20000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sessions_.freeHeld.set_value();
    const Answer answer = refused.readAnswer();

    EXPECT_TRUE(answer.ended);
    EXPECT_EQ(answer.stdoutText, kTextHead + "held");
}

}  // namespace
