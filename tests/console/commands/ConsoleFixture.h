#pragma once
// A console client over the sample server: runs actions the way a session does and returns what
// the client wrote.

#include "console/BVClient.h"
#include "orvoaut/server/Registration.h"
#include "pipeline/CGI.h"
#include "platform/com/ClassRegistry.h"
#include "tests/console/commands/SampleServer.h"
#include "tests/support/TestClock.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace console_test {

using Params = std::initializer_list<std::pair<std::string, std::string>>;

const std::string kJsonHead = "Content-Type: application/json\r\n\r\n";

// The body of a JSON answer, parsed; a failure when the answer has not the JSON head or the body is no JSON.
inline rapidjson::Document parsedBody(const std::string& answer) {
    rapidjson::Document document;
    EXPECT_EQ(answer.compare(0, kJsonHead.size(), kJsonHead), 0) << answer;
    document.Parse(answer.c_str() + std::min(answer.size(), kJsonHead.size()));
    EXPECT_FALSE(document.HasParseError()) << answer;
    return document;
}

inline cgictl::CGI request(Params params) {
    cgictl::CGI r;
    for (const auto& [name, value] : params) r.addParam(name, value);
    return r;
}

// A single value among "data"'s members, in the formatted layout ("absent" when the answer has none).
inline std::string single(const std::string& answer, const std::string& name) {
    const std::string key = "\n        \"" + name + "\" : \"";
    const size_t at = answer.find(key);
    if (at == std::string::npos) return "absent";
    const size_t begin = at + key.size();
    return answer.substr(begin, answer.find('"', begin) - begin);
}

class ComThread {
public:
    ComThread() {
        orvoaut::registerClasses();
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }
    ~ComThread() { CoUninitialize(); }
};

// One console client, as one session holds it.
class ConsoleSession {
public:
    // Runs `r` on the client and returns its answer.
    std::string run(cgictl::CGI& r) {
        std::ostringstream out;
        client->executeCommand(r, out);
        return out.str();
    }
    std::string run(Params params) {
        cgictl::CGI r = request(params);
        return run(r);
    }
    // Runs `r`, expecting it to fail with `Error` before writing anything.
    template <class Error>
    void expectRefused(cgictl::CGI r) {
        std::ostringstream out;
        EXPECT_THROW(client->executeCommand(r, out), Error) << r.getParamOr("action", "");
        EXPECT_EQ(out.str(), "") << r.getParamOr("action", "");
    }

    // A password login of `user`; returns the answer.
    std::string login(const std::string& user = "admin", const std::string& vServerName = "") {
        return run({{"action", "userLogin"},
                    {"ServerAddress", "adm-main.corvane.test"},
                    {"ServerPort", "13291"},
                    {"username", user},
                    {"password", kPassword},
                    {"vServerName", vServerName}});
    }

    // The gateway's waits and clock, as each test sets them.
    std::shared_ptr<quillon_test::TestClock> clock = std::make_shared<quillon_test::TestClock>();
    std::unique_ptr<BVClient> client = std::make_unique<BVClient>(clock);
};

// The sample server on a thread with COM, made before the client and gone after it.
struct SampleEnvironment {
    ComThread com;
    SampleServer server;
};

class ConsoleTest : private SampleEnvironment, public ::testing::Test, public ConsoleSession {};

}  // namespace console_test
