#pragma once
// Base of the server-level commands: one class per console action, made by the console client for
// one request and run once. A command reads the request's parameters, calls the gateway, collects
// result records and writes its answer, usually the common JSON answer written here:
//   Content-Type: application/json\r\n\r\n{ "action" : <action>, "data" : ... }
// in the formatted layout of FormattedJsonWriter.h.

#include "records/BVAdvancedParams.h"
#include "records/BVJson.h"
#include "records/TextRows.h"
#include "records/iBVData.h"

#include <ostream>
#include <string>
#include <vector>

class BVClient;
namespace cgictl {
struct CGI;
}

// Not copyable; used by one thread at a time (the session's lock covers the whole run).
class iBVCommand {
public:
    // `request` is the request being answered; it must outlive every call that reads it (the command
    // does not use it after the console client's run returns). Rows start empty and as an array.
    explicit iBVCommand(cgictl::CGI* request);
    iBVCommand(const iBVCommand&) = delete;
    iBVCommand& operator=(const iBVCommand&) = delete;

    // Runs the action, writing its answer to `out`. The base does nothing. Errors of the gateway and
    // of the request accessors pass through unchanged; what was written before stays written.
    virtual void execute(BVClient& client, std::ostream& out);
    // Empties the rows.
    virtual void clearData();
    // Adds the "data" member to `answer` (and nothing else). Base version:
    //   - rows as an array: "data" : [ one object per row, fields in name order ];
    //   - rows merged: every row's fields into one object, in row order; repeated names repeat;
    //   - with single values: "data" : { merged rows, single values, "items" : row array } with
    //     "items" only when there are rows (an empty array when the rows were merged).
    // `policyMode` applies to merged rows only; every other part is written with it off.
    // The rows in an array and the single values are referred to, not copied: `answer` must be
    // written before the rows or single values change (writeAnswer and writeDataText do so).
    virtual void AddResponseData(bvjson::Object& answer, bool policyMode);
    // The policy-data variant of AddResponseData; the base adds nothing.
    virtual void AddPolicyResponseData(bvjson::Object& answer, int policyId);
    virtual ~iBVCommand();

    // The request's "action" as wide text. Throws cgictl::Error::InvalidRequestError when missing.
    std::wstring getAction() const;

    // Writes the head and the common JSON answer (policy mode off). The answer is built completely
    // before anything is written, so a failure leaves `out` untouched.
    void writeAnswer(std::ostream& out);
    // The answer writeAnswer writes with the base AddResponseData, written straight from the rows
    // and single values as they are, with no answer tree in between: the listings, whose rows may
    // be many, answer through it. Only for commands that keep the base AddResponseData. On failure
    // (lack of memory) a string stream's text is left as it was; another stream may hold a part.
    void writeRowsAnswer(std::ostream& out);
    // As writeAnswer, with "data" from AddPolicyResponseData(answer, policyId).
    void writeAnswerWithPolicyData(std::ostream& out, int policyId);
    // Only the object AddResponseData fills (no "action", no head), formatted, UTF-8.
    void writeDataText(std::ostream& out);

    // Appends `key` : [ one object per record, in order, policy mode off ] to `target`.
    void AddArrayData(const std::wstring& key, const std::vector<iBVData>& records, bvjson::Object& target);

    // Stable sort of the rows by the field `field` (UTF-8 name) with A-Z lower-cased, compared by
    // character code. Rows lacking the field get it, empty, and sort as the empty text.
    void sortRows(const std::string& field, bool ascending);

protected:
    cgictl::CGI* params;
    std::vector<iBVData> rows;
    // Rows kept as their texts (records/TextRows.h), for listings that may be long: writeRowsAnswer writes them
    // after `rows` as if they were among them, when the rows are an array; nothing else reads them.
    TextRows textRows;
    BVAdvancedParams advancedParams;
    bool rowsAsArray;

private:
    void writeWithHead(const bvjson::Value& answer, std::ostream& out) const;
    void writeRowsData(bvjson::FormattedWriter& writer) const;
    void writeRowArray(bvjson::FormattedWriter& writer) const;
};
