/*
 * Serves the records of a search by position, singly or in chunks, and makes a record only when a
 * caller reads it. The object holds a fixed count and a function from position to record, and both
 * reads check their bounds against that count before they call the function. One factory takes
 * such a function directly; the other wraps a ready list of records in one.
 */
#include <functional>

#include "orvoaut/server/Containers.h"
#include "orvoaut/server/OrvoObject.h"

namespace orvoaut {
namespace {

// The records of one search, each made by `recordAt_` when it is read.
class OrvoResultSet : public OrvoObject<IOrvoResultSet> {
public:
    OrvoResultSet(size_t count, std::function<IOrvoParamsPtr(size_t)> recordAt)
        : OrvoObject("orvoaut.OrvoResultSet"), count_(count), recordAt_(std::move(recordAt)) {}

    HRESULT raw_GetCount(LONG* count) override { return countCall(count, count_); }

    // Valid positions run from 0 to count_ - 1. The made record is not kept, so reading a position
    // twice calls `recordAt_` twice.
    HRESULT raw_GetItem(LONG index, VARIANT* record) override {
        return call(
            "GetItem", [&] { return "index=" + std::to_string(index); },
            [&] {
                if (!record) return fail(E_POINTER, L"GetItem: no place for the record.");
                VariantInit(record);
                if (index < 0 || size_t(index) >= count_)
                    return fail(DISP_E_BADINDEX, qcom::fromUtf8("GetItem: record " + std::to_string(index) +
                                                                " is outside the result set of " +
                                                                std::to_string(count_) + " records."));
                _variant_t value(recordAt_(size_t(index)));
                *record = value.Detach();
                return S_OK;
            });
    }

    HRESULT raw_GetItemsChunk(LONG start, LONG count, IOrvoCollection** out) override {
        return call(
            "GetItemsChunk", [&] { return "start=" + std::to_string(start) + " count=" + std::to_string(count); },
            [&] {
                if (!out) return fail(E_POINTER, L"GetItemsChunk: no place for the records.");
                *out = nullptr;
                if (start < 0 || count < 0) return fail(E_INVALIDARG, L"GetItemsChunk: negative start or count.");
                // A start equal to the count passes and gives an empty chunk, so a reader stepping
                // through chunks may stop there without an error.
                if (size_t(start) > count_)
                    return fail(DISP_E_BADINDEX, L"GetItemsChunk: the start lies beyond the result set.");
                // The end is cut to the count. With 10 records, start 8 and count 5 it is min(10,
                // 13) = 10, so records 8 and 9 land at 0 and 1 of the chunk.
                const size_t end = std::min(count_, size_t(start) + size_t(count));
                IOrvoCollectionPtr chunk = newCollection();
                chunk->SetSize(static_cast<LONG>(end - size_t(start)));
                for (size_t i = size_t(start); i < end; ++i)
                    chunk->SetAt(static_cast<LONG>(i - size_t(start)), _variant_t(recordAt_(i)));
                *out = chunk.Detach();
                return S_OK;
            });
    }

private:
    const size_t count_;
    const std::function<IOrvoParamsPtr(size_t)> recordAt_;
};

}  // namespace

IOrvoResultSetPtr newResultSet(size_t count, std::function<IOrvoParamsPtr(size_t)> recordAt) {
    return qcom::makeObject<OrvoResultSet>(count, std::move(recordAt));
}

IOrvoResultSetPtr newResultSet(std::vector<IOrvoParamsPtr> records) {
    // Taken first, because the next line moves the list into the function.
    const size_t count = records.size();
    return newResultSet(count, [records = std::move(records)](size_t i) { return records[i]; });
}

}  // namespace orvoaut
