// The password change: the answer, and the password the session keeps for its later commands.

#include "CommandsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillon_test {
namespace {

using cgictl::CGI;

const char kJsonHead[] = "Content-Type: application/json\r\n\r\n";

class ChangePasswordTest : public CommandsTest {
protected:
    // The parameters come as a map, so that a case can leave one out altogether instead of sending
    // it empty.
    std::string change(const std::string& sid, std::map<std::string, std::string> params) {
        CGI request = makeRequest({{"action", "changePassword"}, {"SID", sid}});
        for (const auto& param : params) request.setParam(param.first, param.second);
        return run(request);
    }
    // Whether a "changePassword" reached the server after its first `skipped` calls.
    bool serverSawChange(size_t skipped) {
        // The journal runs on through the whole test, so `skipped` has to be the number of calls
        // taken just before the request; a larger number would step past the end.
        const std::vector<std::string> actions = server.actions();
        return std::find(actions.begin() + skipped, actions.end(), "changePassword") != actions.end();
    }
};

TEST_F(ChangePasswordTest, TheSessionKeepsTheNewPasswordAndTheServerTakesIt) {
    const std::string sid = login("admin", "secret");
    const std::string answer = change(sid, {{"oldPassword", "secret"}, {"newPassword", "n3w-Pass"}});
    // Nothing precedes the cookie line here: the server's own content head and body follow it
    // unchanged.
    EXPECT_TRUE(isAnswerWithCookie(answer, "", sid, std::string(kJsonHead) + "{\"action\":\"changePassword\"}"))
        << answer;
    EXPECT_EQ(record(sid)->password, "n3w-Pass");

    // This login carries no SID, so it cannot renew the open session and has to ask the server,
    // which now refuses the old password.
    EXPECT_NE(
        run(makeRequest({{"action", "userLogin"}, {"username", "admin"}, {"password", "secret"}})).find("\"error\""),
        std::string::npos);
    EXPECT_FALSE(login("admin", "n3w-Pass").empty());
}

TEST_F(ChangePasswordTest, AFailedOrIncompleteChangeLeavesTheStoredPassword) {
    const std::string sid = login("admin", "secret");
    struct Case {
        const char* name;
        std::map<std::string, std::string> params;
        bool reachesServer;
    };
    const std::vector<Case> cases = {
        {"wrong old password", {{"oldPassword", "guess"}, {"newPassword", "n3w-Pass"}}, true},
        {"no new password", {{"oldPassword", "secret"}}, false},
    };
    for (const Case& c : cases) {
        // Both cases share one session and one journal, so the count is taken anew for each.
        const size_t skipped = server.actions().size();
        const std::string answer = change(sid, c.params);
        EXPECT_EQ(answer.rfind(kJsonHead, 0), 0u) << c.name << ": " << answer;
        EXPECT_NE(answer.find("\"error\""), std::string::npos) << c.name << ": " << answer;
        EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << c.name;
        EXPECT_EQ(record(sid)->password, "secret") << c.name;
        // A wrong old password is refused by the server itself, while a request without a new
        // password fails before any "changePassword" call is made.
        EXPECT_EQ(serverSawChange(skipped), c.reachesServer) << c.name;
    }
}

}  // namespace
}  // namespace quillon_test
