/*
 * Builds the JSON answer of a console command from the rows and single values it has collected,
 * along one of two paths. writeAnswer, writeAnswerWithPolicyData and writeDataText fill a
 * RapidJSON tree through the virtual hooks and then print it; writeRowsAnswer prints straight from
 * rows, textRows and advancedParams and bypasses those hooks. rowsAsArray and the presence of
 * single values choose the shape of "data" in both AddResponseData and writeRowsData, so a change
 * of shape in one needs the same change in the other.
 */
#include "console/iBVCommand.h"

#include "frame/StringAppendBuffer.h"
#include "frame/TextConversion.h"
#include "pipeline/CGI.h"
#include "records/FormattedJsonWriter.h"
#include "trace/Log.h"

#include <algorithm>
#include <numeric>

namespace {

const char kJsonHead[] = "Content-Type: application/json\r\n\r\n";

// The members live in `allocator`, so the returned value is valid only as long as the document
// that owns it.
bvjson::Value rowObject(const iBVData& row, bvjson::Allocator& allocator) {
    bvjson::Value value(rapidjson::kObjectType);
    bvjson::Object object(value, allocator);
    row.writeJSON(object, false);
    return value;
}

// The same for the command's own rows, referring to their texts: a large listing is then held once,
// in the rows, and not again as copies in the answer's values.
bvjson::Value referringRowObject(const iBVData& row, bvjson::Allocator& allocator) {
    bvjson::Value value(rapidjson::kObjectType);
    bvjson::Object object(value, allocator);
    row.writeJSONReferring(object);
    return value;
}

}  // namespace

iBVCommand::iBVCommand(cgictl::CGI* request) : params(request), rowsAsArray(true) {}

// Inside a destructor the call reaches this class's clearData, not an override, so a derived class
// must release its own data itself.
iBVCommand::~iBVCommand() { clearData(); }

void iBVCommand::execute(BVClient&, std::ostream&) {}

// advancedParams stays as it is, so single values set earlier still turn "data" into an object.
void iBVCommand::clearData() {
    rows.clear();
    textRows = TextRows();
}

void iBVCommand::AddResponseData(bvjson::Object& answer, bool policyMode) {
    bvjson::Allocator& allocator = answer.allocator();
    bvjson::Value rowArray(rapidjson::kArrayType);
    bvjson::Value merged(rapidjson::kObjectType);
    bvjson::Object mergedObject(merged, allocator);

    if (rowsAsArray) {
        rowArray.Reserve(static_cast<rapidjson::SizeType>(rows.size()), allocator);
        for (const auto& row : rows) rowArray.PushBack(referringRowObject(row, allocator), allocator);
    } else {
        for (const auto& row : rows) row.writeJSON(mergedObject, policyMode);
    }

    if (!advancedParams.fields().empty()) {
        advancedParams.writeJSONReferring(mergedObject);
        if (!rows.empty()) mergedObject.append(L"items", rowArray);
        answer.append(L"data", merged);
    } else if (rowsAsArray) {
        answer.append(L"data", rowArray);
    } else {
        answer.append(L"data", merged);
    }
}

void iBVCommand::AddPolicyResponseData(bvjson::Object&, int) {}

std::wstring iBVCommand::getAction() const { return toWide(params->getParam("action")); }

void iBVCommand::writeAnswer(std::ostream& out) {
    bvjson::Document answer(rapidjson::kObjectType);
    bvjson::Object object(answer, answer.GetAllocator());
    object.appendString(L"action", getAction());
    AddResponseData(object, false);
    writeWithHead(answer, out);
}

void iBVCommand::writeRowsAnswer(std::ostream& out) {
    // Read before the head goes out: a missing action throws here, with nothing written yet.
    const std::wstring action = getAction();
    std::string* target = appendTarget(out);
    // This length is the mark to which the catch block cuts the text back; without a target there
    // is nothing to cut.
    const size_t before = target != nullptr ? target->size() : 0;
    try {
        out << kJsonHead;
        bvjson::FormattedWriter writer(out);
        writer.openObject();
        writer.member(L"action");
        writer.string(action);
        writer.member(L"data");
        writeRowsData(writer);
        writer.close();
        writer.finish();
    } catch (...) {
        if (target != nullptr) target->resize(before);
        throw;
    }
}

void iBVCommand::writeRowsData(bvjson::FormattedWriter& writer) const {
    const bool single = !advancedParams.fields().empty();
    if (rowsAsArray && !single) {
        writeRowArray(writer);
        return;
    }
    writer.openObject();
    if (!rowsAsArray) {
        for (const auto& row : rows) row.writeMembers(writer);
    }
    advancedParams.writeMembers(writer);
    // Text rows count here too, unlike in AddResponseData. When the rows were merged, they are
    // already members of this object and writeRowArray adds only an empty array.
    if (single && (!rows.empty() || !textRows.empty())) {
        writer.member(L"items");
        writeRowArray(writer);
    }
    writer.close();
}

void iBVCommand::writeRowArray(bvjson::FormattedWriter& writer) const {
    writer.openArray();
    if (rowsAsArray) {
        const size_t count = rows.size() + textRows.size();
        // One index runs over both stores: with 3 rows and 2 text rows, i = 3 reads text row 0.
        for (size_t i = 0; i < count; ++i) {
            // The start is kept to measure the first row. If it took 78 units and count is 101,
            // the reserve is (78 + 2) * 100 * 9 / 8 + 64 = 9064, which leaves an eighth of slack
            // for longer rows.
            const size_t start = writer.written();
            writer.openObject();
            if (i < rows.size())
                rows[i].writeMembers(writer);
            else
                textRows.writeMembers(i - rows.size(), writer);
            writer.close();
            // Rows of a listing are alike: the first one sizes the answer, so that the text is
            // written once and not moved by growing.
            if (i == 0) writer.reserve((writer.written() - start + 2) * (count - 1) * 9 / 8 + 64);
        }
    }
    writer.close();
}

void iBVCommand::writeAnswerWithPolicyData(std::ostream& out, int policyId) {
    bvjson::Document answer(rapidjson::kObjectType);
    bvjson::Object object(answer, answer.GetAllocator());
    object.appendString(L"action", getAction());
    AddPolicyResponseData(object, policyId);
    writeWithHead(answer, out);
}

void iBVCommand::writeDataText(std::ostream& out) {
    bvjson::Document data(rapidjson::kObjectType);
    bvjson::Object object(data, data.GetAllocator());
    AddResponseData(object, false);
    bvjson::writeFormatted(data, out);
}

// Goes through the copying rowObject, because the records are the caller's and need not live until
// `target` is written.
void iBVCommand::AddArrayData(const std::wstring& key, const std::vector<iBVData>& records, bvjson::Object& target) {
    QLOG_DEBUG << "AddArrayData dataArray=" << records.size();
    bvjson::Value array(rapidjson::kArrayType);
    array.Reserve(static_cast<rapidjson::SizeType>(records.size()), target.allocator());
    for (const auto& record : records) array.PushBack(rowObject(record, target.allocator()), target.allocator());
    target.append(key, array);
}

// Each key is computed once, and indices are sorted in place of the rows, so a row moves only
// once, at the end. Keys b, a, b give the order 1, 0, 2 ascending and 0, 2, 1 descending.
void iBVCommand::sortRows(const std::string& field, bool ascending) {
    const std::wstring name = toWide(field);
    std::vector<std::wstring> keys;
    keys.reserve(rows.size());
    for (auto& row : rows) keys.push_back(row.getLowerValue(name));

    std::vector<size_t> order(rows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Descending swaps the operands instead of negating the test: equal keys must compare false
    // both ways, and this also keeps them in their former order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ascending ? keys[a] < keys[b] : keys[b] < keys[a]; });

    std::vector<iBVData> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

void iBVCommand::writeWithHead(const bvjson::Value& answer, std::ostream& out) const {
    out << kJsonHead;
    bvjson::writeFormatted(answer, out);
}
