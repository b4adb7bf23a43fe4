/*
 * Turns a text table into rows that a program can run, with their regular expressions compiled in
 * advance. readSuiteRows() cuts each line into six columns, rowOf() trims them and splits the
 * answer column into a kind and its keeps, and readKind() derives what the answer must match. A
 * bad row throws, so the caller gets the whole table or nothing. SuiteExpression then checks an
 * answer line by line.
 */
#include "SuiteRows.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillon_test {

namespace {

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The line's `count` columns between '|', as the script's read splits them: the last takes the rest of
// the line, missing ones are empty.
std::vector<std::string> columns(const std::string& line, std::size_t count) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    // Stops one short of `count` so that the last column keeps any further '|'. With 6 columns
    // "a|b" gives "a", "b" and four empty ones; in the first five a '|' always separates, even
    // inside an expression.
    while (fields.size() + 1 < count && from <= line.size()) {
        const std::size_t bar = line.find('|', from);
        if (bar == std::string::npos) {
            break;
        }
        fields.push_back(line.substr(from, bar - from));
        from = bar + 1;
    }
    fields.push_back(from <= line.size() ? line.substr(from) : std::string());
    fields.resize(count);
    return fields;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream stream(text);
    std::string part;
    // An empty text gives no parts, and a separator at the very end adds no empty part.
    while (std::getline(stream, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

KeptValue keptValueOf(const std::string& text) {
    KeptValue kept;
    const std::size_t ask = text.find('?');
    kept.key = text.substr(0, ask);
    if (ask != std::string::npos) {
        // For "id?state=done" the '?' is at 2 and the '=' at 8, so the member is the 5 characters
        // from 3, "state", and the value is "done".
        const std::size_t equals = text.find('=', ask);
        kept.member = text.substr(ask + 1, equals == std::string::npos ? std::string::npos : equals - ask - 1);
        kept.value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    }
    return kept;
}

std::shared_ptr<const SuiteExpression> expression(const std::string& text) {
    return std::make_shared<const SuiteExpression>(text);
}

// The kind, its expected answer and its Content-Type from the answer column (its keeps taken off).
void readKind(const std::string& column, SuiteRow& row) {
    const std::size_t colon = column.find(':');
    row.kind = column.substr(0, colon);
    const std::string argument = colon == std::string::npos ? std::string() : column.substr(colon + 1);
    // The whole column is compared, so "json:x" is not taken as json and ends in the throw below.
    if (column == "json") {
        // Each " ?" allows one optional space beside the colon; the action goes in unescaped, so
        // operator characters in it would act as such.
        row.expected = expression("\"action\" ?: ?\"" + row.action + "\"");
    } else if (row.kind == "error" && colon != std::string::npos) {
        // Anchored at both ends: the error object must fill the line, with "message" as its last
        // member.
        row.expected = expression("^\\{\"action\" ?: ?\"" + row.action + "\", ?\"error\" ?: ?\\{.*\"message\" ?: ?\"" +
                                  argument + "\"\\}\\}$");
        row.contentType = "application/json";
    } else if (row.kind == "text" && colon != std::string::npos) {
        row.expected = expression(argument);
    } else if (row.kind == "head" && colon != std::string::npos) {
        const std::size_t bang = argument.find('!');
        row.contentType = argument.substr(0, bang);
        row.unwanted = bang == std::string::npos ? std::string() : argument.substr(bang + 1);
    } else if (column != "negotiate") {
        throw std::runtime_error(row.action + ": unknown answer kind '" + column + "'");
    }
}

SuiteRow rowOf(const std::vector<std::string>& fields) {
    SuiteRow row;
    row.action = trimmed(fields[0]);
    std::vector<std::string> kind = split(trimmed(fields[1]), '>');
    // An empty answer column still needs a front(); readKind() then rejects it as an unknown kind.
    if (kind.empty()) {
        kind.emplace_back();
    }
    row.answerColumn = kind.front();
    for (auto keep = kind.begin() + 1; keep != kind.end(); ++keep) {
        row.keeps.push_back(keptValueOf(*keep));
    }
    readKind(row.answerColumn, row);
    row.form = trimmed(fields[2]);
    row.agent = trimmed(fields[3]);
    row.session = trimmed(fields[4]);
    row.poll = trimmed(fields[5]);
    return row;
}

}  // namespace

SuiteExpression::SuiteExpression(const std::string& expression) {
    const int failed = regcomp(&m_compiled, expression.c_str(), REG_EXTENDED | REG_NOSUB);
    if (failed != 0) {
        char message[256];
        regerror(failed, &m_compiled, message, sizeof message);
        // The destructor does not run after this throw, so regfree() is not called on an
        // expression that failed to compile.
        throw std::runtime_error("the expression " + expression + " does not compile: " + message);
    }
}

SuiteExpression::~SuiteExpression() { regfree(&m_compiled); }

bool SuiteExpression::matchesALine(const std::string& text) const {
    // The script holds the answer in a shell variable, which drops its trailing line ends.
    const std::size_t size = text.find_last_not_of('\n') + 1;
    std::size_t from = 0;
    // Runs at least once, so an empty answer counts as one empty line and matches "^$".
    do {
        const std::size_t end = std::min(text.find('\n', from), size);
        // The line's bounds, so that a NUL byte does not end it.
        regmatch_t bounds[1];
        bounds[0].rm_so = 0;
        bounds[0].rm_eo = static_cast<regoff_t>(end - from);
        if (regexec(&m_compiled, text.c_str() + from, 1, bounds, REG_STARTEND) == 0) {
            return true;
        }
        from = end + 1;
    } while (from < size);
    return false;
}

std::vector<SuiteRow> readSuiteRows(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read the suite's rows " + path);
    }
    std::vector<SuiteRow> rows;
    std::string line;
    while (std::getline(file, line)) {
        const std::vector<std::string> fields = columns(line, 6);
        // Looks at the untrimmed column, so a '#' after a space does not start a comment.
        if (fields[0].empty() || fields[0][0] == '#') {
            continue;
        }
        rows.push_back(rowOf(fields));
    }
    return rows;
}

}  // namespace quillon_test
