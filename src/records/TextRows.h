#pragma once
// Rows of a long listing kept as the answer will show them: for each field of each row only its JSON string
// literal, side by side in one buffer. A row of nine short fields costs about a tenth of the same row as an
// iBVData record; the listing writes them into its answer as they are.

#include "records/FormattedJsonWriter.h"
#include "records/iBVData.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A copyable value; not thread-safe.
class TextRows {
public:
    // No fields and no rows.
    TextRows() = default;
    // Rows with the fields of `rowTemplate`, in its order. Raises std::invalid_argument when a field of it is a list
    // of objects (written as a JSON container, not as a text).
    explicit TextRows(const iBVData& rowTemplate);

    // The rows' field names, in their order.
    const std::vector<std::wstring>& names() const { return names_; }
    std::size_t size() const { return rowStarts_.size(); }
    bool empty() const { return rowStarts_.empty(); }

    // Adds the texts of `row`, which has the fields of the template (std::invalid_argument otherwise).
    void append(const iBVData& row);
    // Room for `rows` more rows as large as the last one added.
    void reserveLikeLast(std::size_t rows);

    // Writes row `i` (below size()) as members of the object `writer` has open: the bytes
    // iBVData::writeMembers writes for the row it was made of.
    void writeMembers(std::size_t i, bvjson::FormattedWriter& writer) const;

private:
    std::vector<std::wstring> names_;
    std::string literals_;                // every field's literal, quotes included, row after row
    std::vector<std::size_t> rowStarts_;  // where each row's literals start
    std::vector<uint32_t> fieldEnds_;     // where each field's literal ends, from its row's start
};
