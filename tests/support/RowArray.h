#pragma once
// Rows written as a listing writes them: an array of objects, each row's members written by `writeRow(i, writer)`.

#include <cstddef>
#include <string>

#include "records/FormattedJsonWriter.h"

template <typename WriteRow>
std::string rowArray(std::size_t count, WriteRow writeRow) {
    std::string out;
    bvjson::FormattedWriter writer(out);
    writer.openArray();
    for (std::size_t i = 0; i < count; ++i) {
        writer.openObject();
        writeRow(i, writer);
        writer.close();
    }
    writer.close();
    return out;
}
