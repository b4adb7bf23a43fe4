#pragma once
// The closing suite's rows (tests/support/SuiteRows.h) as a client program runs them: each row's
// request, the check of its answer, the values it keeps for later rows, and the pending answers it
// polls. Thread-safe: each call reads only its arguments.

#include "HttpConnection.h"
#include "tests/support/SuiteRows.h"

#include <map>
#include <string>

namespace quillon_bench {

using quillon_test::KeptValue;
using quillon_test::SuiteRow;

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

// True when `answer` is exactly the refusal an answer that takes a transfer slot gets while every slot is
// taken: status 200 and the row's action's error answer with id 0 and that message, nothing more. The transfer
// share at work, not a fault.
bool transferRefused(const SuiteRow& row, const HttpAnswer& answer);

// Why `answer` is not the one the row expects; empty when it is. `unwanted` is the row's unwanted
// text, filled.
std::string answerFault(const SuiteRow& row, const HttpAnswer& answer, const std::string& unwanted);

}  // namespace quillon_bench
