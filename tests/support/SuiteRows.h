#pragma once
// The closing suite's table of rows (tests/e2e/closing_suite.rows) read as its script reads it, for the
// programs that run or check the same rows (the soak benchmark, the suite's coverage test). Reading is
// not thread-safe; the rows read may be shared read-only between threads.

#include <regex.h>

#include <memory>
#include <string>
#include <vector>

namespace quillon_test {

// An expression in the grammar of grep -E, the one the suite's script checks answers with: POSIX extended
// as glibc's regcomp reads it, GNU's operators included (\w, \s, \b, \< and \>; a backslash before an
// operator character makes it plain, so ^\{\}$ is the answer "{}"). Owns the compiled expression.
class SuiteExpression {
public:
    // Raises std::runtime_error, naming the expression, when it does not compile.
    explicit SuiteExpression(const std::string& expression);
    ~SuiteExpression();
    SuiteExpression(const SuiteExpression&) = delete;
    SuiteExpression& operator=(const SuiteExpression&) = delete;

    // Whether some line of `text` (split at '\n', as grep reads its input) holds a match. Thread-safe.
    bool matchesALine(const std::string& text) const;

private:
    regex_t m_compiled;
};

// A value a row keeps: "KEY" (the first KEY of the answer) or "KEY?MEMBER=VALUE" (the KEY of the
// first object whose MEMBER is VALUE: an object the list shows before it is ready is not kept).
struct KeptValue {
    std::string key;
    std::string member;
    std::string value;
};

struct SuiteRow {
    std::string action;
    // json, error, text, head or negotiate: the answer's kind, before its ':'.
    std::string kind;
    // What a line of the answer must match: for json the action's own "action" member (and the answer
    // must not hold "error"), for error:<regex> the action's whole error answer whose "message" is <regex>,
    // for text:<regex> the row's <regex>. Empty for the other kinds.
    std::shared_ptr<const SuiteExpression> expected;
    // The answer's exact Content-Type: head:<Content-Type>'s, and application/json for error rows.
    std::string contentType;
    // For head:<Content-Type>!<text>: the text the answer's head must not hold; may name @KEY@.
    std::string unwanted;
    // The row's answer column as written, for messages.
    std::string answerColumn;
    // "json>KEY>...": the answer's values kept as @KEY@ for later rows.
    std::vector<KeptValue> keeps;
    // What follows "action=<action>&"; may name @KEY@.
    std::string form;
    // The User-Agent the row names; empty for the default browser.
    std::string agent;
    // The browser (a cookie jar of its own) the row runs in; empty for the main one.
    std::string session;
    // Parameters every poll of the row carries besides "action" and "action_id"; may name @KEY@.
    std::string poll;
};

// The rows of the file `path` in order; lines whose first column is empty or starts with '#' are left out.
// Raises std::runtime_error when the file cannot be read, a row's kind is unknown or its expression does
// not compile.
std::vector<SuiteRow> readSuiteRows(const std::string& path);

}  // namespace quillon_test
