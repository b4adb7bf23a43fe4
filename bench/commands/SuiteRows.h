#pragma once
// The closing suite's table of rows (tests/e2e/closing_suite.rows) as a client program runs it: each
// row's request, the answer it must give, the values it keeps for later rows, and the pending answers
// it polls. Reading is not thread-safe; the rows read are shared read-only.

#include "HttpConnection.h"

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace quillon_bench {

// A value a row keeps: "KEY" (the first KEY of the answer) or "KEY?MEMBER=VALUE" (the KEY of the
// first object whose MEMBER is VALUE: an object the list shows before it is ready is not kept).
struct KeptValue {
    std::string key;
    std::string member;
    std::string value;
};

struct SuiteRow {
    std::string action;
    // json, error, text:<regex>, head:<Content-Type> or negotiate.
    std::string kind;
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
    // For head:<Content-Type>!<text>: the text the answer's head must not hold; may name @KEY@.
    std::string unwanted;
    // The pattern of a text:<regex> row (POSIX extended, matched line by line).
    std::shared_ptr<const std::regex> text;
};

// The rows of the file `path` in order, comment and empty lines left out. Raises std::runtime_error
// when the file cannot be read or a text pattern does not compile.
std::vector<SuiteRow> readSuiteRows(const std::string& path);

// `text` with each @KEY@ that `values` holds replaced by its value.
std::string filled(std::string text, const std::map<std::string, std::string>& values);

// The row's form data: "action=<action>", then its form filled from `values`.
std::string formData(const SuiteRow& row, const std::map<std::string, std::string>& values);

// The id under which an answer is pending: a JSON answer's "action_id" of digits, or the id in a
// refresh page's "action=<name>&action_id=<digits>" link. Empty for a final answer.
std::string pendingId(const std::string& body);

// The first non-empty string value of `key` at any depth of a JSON answer, in an object whose member
// `member` is the string `value` when `member` is not empty; empty when there is none.
std::string keptValue(const std::string& body, const std::string& key, const std::string& member = std::string(),
                      const std::string& value = std::string());

// Why `answer` is not the one the row expects; empty when it is. `unwanted` is the row's unwanted
// text, filled.
std::string answerFault(const SuiteRow& row, const HttpAnswer& answer, const std::string& unwanted);

}  // namespace quillon_bench
