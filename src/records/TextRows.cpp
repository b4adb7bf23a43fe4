/*
 * Keeps listing rows as ready JSON string literals in one buffer, with two offset tables beside
 * it. The template fixes the names and their order, and append escapes a row's texts once.
 * writeMembers then cuts the literals out by offset and escapes nothing again.
 */
#include "records/TextRows.h"

#include <limits>
#include <stdexcept>

TextRows::TextRows(const iBVData& rowTemplate) {
    for (const auto& [name, field] : rowTemplate.fields()) {
        if (field.type == BVParam::kObjectList) throw std::invalid_argument("A text row holds no list of objects");
        names_.push_back(name);
    }
}

void TextRows::append(const iBVData& row) {
    const iBVData::Fields fields = row.fields();
    if (fields.size() != names_.size()) throw std::invalid_argument("A row of other fields than the listing's");
    const std::size_t start = literals_.size();
    const std::size_t ends = fieldEnds_.size();
    try {
        auto name = names_.begin();
        for (const auto& [fieldName, field] : fields) {
            // The equal counts checked above keep `name` within names_.
            if (fieldName != *name++ || field.type == BVParam::kObjectList)
                throw std::invalid_argument("A row of other fields than the listing's");
            bvjson::quoted(field.text.data(), field.text.size(), literals_);
            // Counted from the row's start: the text ab and then an empty one give ends 4 and 6.
            const std::size_t end = literals_.size() - start;
            if (end > std::numeric_limits<uint32_t>::max()) throw std::length_error("A row of more than 4 GiB");
            fieldEnds_.push_back(static_cast<uint32_t>(end));
        }
        rowStarts_.push_back(start);
    } catch (...) {
        // rowStarts_ grows last, so undoing these two drops a half-added row whole.
        literals_.resize(start);
        fieldEnds_.resize(ends);
        throw;
    }
}

void TextRows::reserveLikeLast(std::size_t rows) {
    if (rowStarts_.empty()) return;
    // The last row runs from its start to the buffer's end.
    literals_.reserve(literals_.size() + (literals_.size() - rowStarts_.back()) * rows);
    rowStarts_.reserve(rowStarts_.size() + rows);
    fieldEnds_.reserve(fieldEnds_.size() + names_.size() * rows);
}

void TextRows::writeMembers(std::size_t i, bvjson::FormattedWriter& writer) const {
    const char* row = literals_.data() + rowStarts_[i];
    // Each row owns names_.size() entries: with 3 fields, row 2 starts at entry 6.
    const uint32_t* ends = fieldEnds_.data() + i * names_.size();
    uint32_t begin = 0;
    for (std::size_t k = 0; k < names_.size(); ++k) {
        writer.member(names_[k]);
        writer.quotedString(row + begin, ends[k] - begin);
        begin = ends[k];
    }
}
