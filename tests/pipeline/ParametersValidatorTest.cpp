/*
 * Validates requests built from name and value pairs and compares the message of the error raised.
 * The common path is verdict(), which fills a CGI, runs ParametersValidator on it and turns the
 * outcome into a string, so the big table is a plain comparison of texts. Two tests also capture
 * the trace to check the order of the walk and the masking of secrets; the capture has to exist
 * before verdict() runs. The last two read the validator's own deny pattern, one to try each of
 * its branches, the other to pin its text and its sharing.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <boost/exception/get_error_info.hpp>

#include "frame/Error.h"
#include "pipeline/CGI.h"
#include "pipeline/ParametersValidators.h"
#include "tests/support/TraceCapture.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Messages are compared whole, so they must match the validator's wording to the letter; this one
// is also checked against its errorText at the end.
const std::string kSymbols = "ParametersValidator error: unallowed symbols in request parameter.";
const std::string kEmpty = "username or password with no symbols.";
// Stands for a request that validate() let through.
const std::string kPass;

// The message validate() raises for a request of these pairs, or "" when it passes.
std::string verdict(const Pairs& pairs) {
    cgictl::CGI request;
    // Adding a name again appends a value instead of replacing the first: AnyValueOfSeveral sends
    // q twice, and it is the second value that gets the request refused.
    for (const auto& [name, value] : pairs) request.addParam(name, value);
    try {
        cgictl::ParametersValidator().validate(request);
    } catch (const cgictl::Error::InvalidRequestError& e) {
        // The pointer is null when the error carries no message. The placeholder matches no
        // expected text, so such an error cannot be taken for an accepted request. Exceptions of
        // other types are not caught here and fail the test.
        const std::string* message = boost::get_error_info<cgictl::Error::errinfo_message>(e);
        return message ? *message : "<no message>";
    }
    return kPass;
}

struct ValidatorCase {
    std::string label;
    Pairs pairs;
    std::string expected;
};

void PrintTo(const ValidatorCase& c, std::ostream* os) { *os << c.label; }

class Validate : public testing::TestWithParam<ValidatorCase> {};

TEST_P(Validate, AcceptsOrRejects) { EXPECT_EQ(verdict(GetParam().pairs), GetParam().expected); }

// A request without an action is refused for that reason, so a case aimed at another rule needs
// one. The list is taken by value and the caller's stays unchanged.
Pairs withAction(Pairs pairs) {
    pairs.insert(pairs.begin(), {"action", "getHosts"});
    return pairs;
}

// The encoded cases separate what is matched as written from what is matched after decoding: %2f
// is refused, %2F passes, and %2E%2E is refused like the two dots it stands for. RPT_ID and
// TQDSH_OPT_FILENAME must be whole 32-bit numbers, so 2147483648, one past the largest, fails.
// That rule goes by exact name, as rpt_id may hold "abc".
INSTANTIATE_TEST_SUITE_P(
    Table, Validate,
    testing::Values(
        ValidatorCase{"PlainRequest", withAction({{"id", "12"}, {"name", "Office hosts"}}), kPass},
        ValidatorCase{"MissingAction", {{"id", "12"}}, "No CGI param action found"},
        ValidatorCase{"SetPolicyDataIsNotTested", {{"action", "setPolicyData"}, {"password", ""}, {"x", "<b>"}}, kPass},
        ValidatorCase{"EmptyUsername", withAction({{"username", ""}}), kEmpty},
        ValidatorCase{"EmptyPassword", withAction({{"password", ""}}), kEmpty},
        ValidatorCase{"PasswordIsNotTested", withAction({{"password", "a<..b~"}}), kPass},
        ValidatorCase{"UsernameIsTested", withAction({{"username", "a<..b"}}), kSymbols},
        ValidatorCase{"ExemptNames",
                      withAction({{"fileContent", "<../etc"},
                                  {"filter", "(a|b).."},
                                  {"oldPassword", ""},
                                  {"newPassword", "~"},
                                  {"confirmPassword", "root"}}),
                      kPass},
        ValidatorCase{"AuthorizationTokenIsNotTested", withAction({{"HTTP_AUTHORIZATION", "Basic cm9vdDpetcZWJvb3Q="}}),
                      kPass},
        ValidatorCase{"UserAgentIsTested", withAction({{"HTTP_USER_AGENT", "Agent ~1"}}), kSymbols},
        ValidatorCase{"UserAgentTwoDots", withAction({{"HTTP_USER_AGENT", "v1..2"}}), kSymbols},
        ValidatorCase{"WordInsideWord", withAction({{"q", "Fetch"}}), kSymbols},
        ValidatorCase{"Reboot", withAction({{"q", "reboot"}}), kSymbols},
        ValidatorCase{"Homepage", withAction({{"q", "homepage"}}), kSymbols},
        ValidatorCase{"Tilde", withAction({{"q", "~user"}}), kSymbols},
        ValidatorCase{"WordsAreCaseSensitive", withAction({{"q", "ETC Root HOME"}}), kPass},
        ValidatorCase{"TwoDots", withAction({{"q", "a..b"}}), kSymbols},
        ValidatorCase{"OneDot", withAction({{"q", "a.b"}}), kPass},
        ValidatorCase{"AngleBracket", withAction({{"q", "a<b"}}), kSymbols},
        ValidatorCase{"Pipe", withAction({{"q", "a|b"}}), kSymbols},
        ValidatorCase{"Backspace", withAction({{"q", "a\bb"}}), kSymbols},
        ValidatorCase{"DotQuestion", withAction({{"q", "a.?"}}), kSymbols},
        ValidatorCase{"LoneQuestion", withAction({{"q", "a?b"}}), kPass},
        ValidatorCase{"LowerEncodedSlashRaw", withAction({{"q", "%2f"}}), kSymbols},
        ValidatorCase{"UpperEncodedSlashPasses", withAction({{"q", "%2F"}}), kPass},
        ValidatorCase{"EncodedDotsDecoded", withAction({{"q", "%2E%2E"}}), kSymbols},
        ValidatorCase{"EncodedAngleDecoded", withAction({{"q", "%3C"}}), kSymbols},
        ValidatorCase{"DoubleEncodedSlash", withAction({{"q", "%252F"}}), kSymbols},
        ValidatorCase{"EncodedDotThenAny", withAction({{"q", "%2ex"}}), kSymbols},
        ValidatorCase{"EncodedDotAlone", withAction({{"q", "%2e"}}), kPass},
        ValidatorCase{"HexDots", withAction({{"q", "0x2e0x2e"}}), kSymbols},
        ValidatorCase{"OverlongSlash", withAction({{"q", "%c0%af"}}), kSymbols},
        ValidatorCase{"EmptyOrdinaryValue", withAction({{"q", ""}}), kPass},
        ValidatorCase{"NumericOk", withAction({{"RPT_ID", "12"}, {"TQDSH_OPT_FILENAME", "-5"}}), kPass},
        ValidatorCase{"NumericEmpty", withAction({{"RPT_ID", ""}}), kSymbols},
        ValidatorCase{"NumericTrailing", withAction({{"RPT_ID", "12a"}}), kSymbols},
        ValidatorCase{"NumericLeadingBlank", withAction({{"TQDSH_OPT_FILENAME", " 12"}}), kSymbols},
        ValidatorCase{"NumericOutOfRange", withAction({{"RPT_ID", "2147483648"}}), kSymbols},
        ValidatorCase{"OtherNamesAreNotNumeric", withAction({{"rpt_id", "abc"}}), kPass},
        ValidatorCase{"AnyValueOfSeveral", withAction({{"q", "fine"}, {"q", "a|b"}}), kSymbols}),
    [](const testing::TestParamInfo<ValidatorCase>& info) { return info.param.label; });

// The pair named a is added last, yet it must be traced before b: values are walked in name order,
// not in order of arrival. The tilde in b ends the walk, so c is never reached.
TEST(Validate, StopsAtTheFirstRejectedValueInNameOrder) {
    quillon_test::TraceCapture trace;
    EXPECT_EQ(verdict({{"action", "x"}, {"b", "~"}, {"c", "fine"}, {"a", "fine"}}), kSymbols);
    EXPECT_TRUE(trace.contains("Validating <a> :")) << trace.joined();
    EXPECT_TRUE(trace.contains("Validating <b> :")) << trace.joined();
    EXPECT_FALSE(trace.contains("Validating <c> :")) << trace.joined();
    EXPECT_TRUE(trace.contains("    -Value is invalid: it contains unallowed symbols.")) << trace.joined();
}

// The trace puts a value between angle brackets, so the mask <hidden> appears there as <<hidden>>.
// The last check looks for the secret itself, which catches it in any captured line.
TEST(Validate, TestedSecretsAreMaskedInTheTrace) {
    quillon_test::TraceCapture trace;
    EXPECT_EQ(verdict({{"action", "x"}, {"sspPassword", "Zq9secret"}, {"q", "shown"}}), kPass);
    EXPECT_TRUE(trace.contains("    Value: <shown>")) << trace.joined();
    EXPECT_TRUE(trace.contains("    Value: <<hidden>>")) << trace.joined();
    EXPECT_FALSE(trace.contains("Zq9secret")) << trace.joined();
}

// The texts the branches of the deny expression match literally: "[<>|]" gives each of its
// characters, "[\\b]" a backspace, "(\\.\\?)" gives ".?" and so on ("." matches itself).
std::vector<std::string> branchTexts(const std::string& pattern) {
    // For "[<>|]|(\\.\\?)" the class gives "<", ">" and "|" one by one, the bar after it finds
    // `text` empty and adds nothing, and the group collects ".?", which is added at the end.
    std::vector<std::string> texts;
    std::string text;
    bool inClass = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            // Stepping over the escaped character here keeps an escaped bracket or bar from being
            // read as syntax. It goes to `text` even inside a class, so "[\\b]" yields its
            // backspace at the next bar or at the end.
            const char next = pattern[++i];
            text += next == 'b' ? '\b' : next;
        } else if (c == '[' || c == ']') {
            // Brackets are handled before the class content, and that before the bar: the bar
            // inside "[<>|]" is a character to match, not the start of a new branch.
            inClass = c == '[';
        } else if (inClass) {
            texts.emplace_back(1, c);
        } else if (c == '|') {
            // `text` is empty after a class, whose characters were added already. An empty entry
            // would make the test below expect the harmless value "AZ" to be refused.
            if (!text.empty()) texts.push_back(text);
            text.clear();
        } else if (c != '(' && c != ')') {
            text += c;
        }
    }
    // No bar follows the last branch, so it is still waiting here.
    if (!text.empty()) texts.push_back(text);
    return texts;
}

// Values are searched for the branches only when they hold one of a few characters or words; no
// branch may be missed by that shortcut, wherever it stands in the value.
TEST(Validate, EveryBranchOfTheDenyExpressionRejectsInsideAValue) {
    const std::vector<std::string> texts = branchTexts(cgictl::ParametersValidator().denyPattern);
    // Pins the number of branches, so that a changed pattern or a wrong split cannot quietly leave
    // some of them untried.
    ASSERT_EQ(texts.size(), 55u);
    for (const std::string& text : texts) {
        // With a letter on each side, a search that looked only at the start or the end of the
        // value would miss the text and fail here.
        EXPECT_EQ(verdict({{"action", "x"}, {"q", "A" + text + "Z"}}), kSymbols) << text;
    }
}

// Equal addresses show that both validators refer to one expression object. The length and the
// first 24 characters pin the pattern, and str() ties the compiled expression to it, so a
// deliberate change of the pattern means new numbers here and in the branch count above.
TEST(Validate, DenyExpressionIsTheFixedOneCompiledOnce) {
    const cgictl::ParametersValidator first;
    const cgictl::ParametersValidator second;
    EXPECT_EQ(&first.denyExpression, &second.denyExpression);
    EXPECT_EQ(first.denyPattern.size(), 725u);
    EXPECT_EQ(first.denyPattern.substr(0, 24), "[<>|]|(\\%2e\\%2e\\%2f)|(\\%");
    EXPECT_EQ(first.denyExpression.str(), first.denyPattern);
    EXPECT_EQ(first.errorText, kSymbols);
}

}  // namespace
