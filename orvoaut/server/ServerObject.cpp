#include "orvoaut/server/ServerObject.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <string_view>

#include "orvoaut/server/Containers.h"
#include "orvoaut/server/DeepCopy.h"
#include "orvoaut/server/Instrumentation.h"
#include "platform/com/ByteArray.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {

void raise(HRESULT hr, const std::wstring& description) { throw _com_error(hr, qcom::createErrorInfo(description)); }

namespace {

// As std::towlower in the C locale the program keeps, with the letters of names (ASCII) at no call.
wchar_t lowerChar(wchar_t c) {
    if (c < 0x80) return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

}  // namespace

std::wstring lowerCase(std::wstring text) {
    for (auto& c : text) c = lowerChar(c);
    return text;
}

std::vector<std::wstring> namesOf(IOrvoCollection* fields) {
    std::vector<std::wstring> names;
    if (!fields) return names;
    const LONG n = fields->GetCount();
    for (LONG i = 0; i < n; ++i) {
        const _variant_t name = fields->GetItem(i);
        if (name.vt != VT_BSTR) raise(DISP_E_TYPEMISMATCH, L"A field name is not a text.");
        names.push_back(qcom::bstrText(name.bstrVal));
    }
    return names;
}

namespace {

// The value a record's container holds for `value`: containers copied, never shared.
_variant_t itemValue(const VARIANT& value) { return value.vt == VT_DISPATCH ? deepCopy(value) : _variant_t(value); }

// Record i of records that the caller walks in order, reading the fields at `slots` of each: what a
// few records ahead will need is asked for now. A record (its vector, its values, their texts) lies
// apart in memory, and walking many of them would otherwise wait on memory at every step. (The record
// is returned, not read by the caller itself, so that the compiler keeps the requests.)
const model::Record& recordAhead(const std::vector<model::RecordPtr>& records, const std::vector<size_t>& slots,
                                 size_t i) {
    constexpr size_t kAhead = 16;
    constexpr size_t kCacheLine = 64;
    if (i + 2 * kAhead < records.size()) __builtin_prefetch(records[i + 2 * kAhead].get());
    if (i + kAhead < records.size()) {
        const VARIANT* values = records[i + kAhead]->data();
        for (const size_t slot : slots) __builtin_prefetch(values + slot);
    }
    if (i + kAhead / 2 < records.size()) {
        const VARIANT* values = records[i + kAhead / 2]->data();
        for (const size_t slot : slots) {
            if (values[slot].vt != VT_BSTR || !values[slot].bstrVal) continue;
            // Its length lies before its text; names and the like end within the next cache line.
            const char* text = reinterpret_cast<const char*>(values[slot].bstrVal) - sizeof(uint32_t);
            __builtin_prefetch(text);
            __builtin_prefetch(text + kCacheLine);
        }
    }
    return *records[i];
}

// The sort values of all records for every key, made once per search and kept contiguous (sorting
// compares them often, and reaching each record's own storage would miss the cache at every turn):
// empty values first, then numbers, then texts (compared without regard to case).
class SortValues {
public:
    SortValues(const std::vector<model::RecordPtr>& records, const std::vector<size_t>& slots)
        : keyCount_(slots.size()) {
        values_.reserve(records.size() * keyCount_);
        for (size_t i = 0; i < records.size(); ++i) {
            const model::Record& record = recordAhead(records, slots, i);
            for (const size_t slot : slots) values_.push_back(valueOf(record[slot]));
        }
    }
    // The same of `count` rows whose value at a slot is `valueAt(row, slot)`.
    SortValues(size_t count, const std::vector<size_t>& slots, const RowValue& valueAt) : keyCount_(slots.size()) {
        values_.reserve(count * keyCount_);
        for (size_t i = 0; i < count; ++i)
            for (const size_t slot : slots) values_.push_back(valueOf(valueAt(i, slot)));
    }

    // <0, 0 or >0 as record a's value for key k sorts before, with or after record b's.
    int compare(size_t a, size_t b, size_t k) const {
        const Value& x = values_[a * keyCount_ + k];
        const Value& y = values_[b * keyCount_ + k];
        if (x.rank != y.rank) return x.rank < y.rank ? -1 : 1;
        if (x.rank == kNumber) return x.number < y.number ? -1 : y.number < x.number ? 1 : 0;
        return textOf(x).compare(textOf(y));
    }

private:
    enum Rank { kEmpty, kNumber, kText };
    struct Value {
        Rank rank = kEmpty;
        double number = 0;
        size_t textAt = 0;  // in texts_
        size_t textLength = 0;
    };

    std::wstring_view textOf(const Value& v) const { return std::wstring_view(texts_).substr(v.textAt, v.textLength); }

    Value valueOf(const VARIANT& v) {
        if (v.vt == VT_EMPTY || v.vt == VT_NULL) return Value{};
        if (v.vt == VT_BSTR) return textValue(v.bstrVal ? std::wstring_view(v.bstrVal, SysStringLen(v.bstrVal)) : L"");
        if (v.vt == (VT_ARRAY | VT_UI1)) return textValue(hexOf(qcom::readByteArray(v)));
        _variant_t converted;
        if (SUCCEEDED(VariantChangeType(&converted, &v, 0, VT_R8))) return Value{kNumber, converted.dblVal};
        if (SUCCEEDED(VariantChangeType(&converted, &v, 0, VT_BSTR)))
            return textValue(std::wstring_view(converted.bstrVal, SysStringLen(converted.bstrVal)));
        return Value{};
    }

    // Bytes compare in byte order: as hex text, the same length per byte.
    static std::wstring hexOf(const std::vector<uint8_t>& bytes) {
        static const wchar_t kHex[] = L"0123456789abcdef";
        std::wstring text;
        for (const uint8_t byte : bytes) text += {kHex[byte >> 4], kHex[byte & 15]};
        return text;
    }

    Value textValue(std::wstring_view text) {
        Value value{kText, 0, texts_.size(), text.size()};
        for (const wchar_t c : text) texts_.push_back(lowerChar(c));
        return value;
    }

    const size_t keyCount_;
    std::vector<Value> values_;  // record * keyCount_ + key
    std::wstring texts_;         // the folded texts, one after another
};

struct SortKey {
    size_t slot;
    bool ascending;
};

std::vector<SortKey> sortKeys(const model::Schema& schema, IOrvoCollection* order) {
    std::vector<SortKey> keys;
    if (!order) return keys;
    const LONG n = order->GetCount();
    for (LONG i = 0; i < n; ++i) {
        IOrvoParamsPtr item(order->GetItem(i));
        if (!item) raise(E_INVALIDARG, L"A sort item is not a container.");
        const _variant_t name = item->GetItem(L"Name");
        _variant_t asc = item->GetItem(L"Asc");
        const std::wstring attribute = name.vt == VT_BSTR ? qcom::bstrText(name.bstrVal) : L"";
        if (attribute.empty()) continue;  // no sort column: the server's order
        const auto slot = schema.slotOf(attribute);
        if (!slot) raise(E_INVALIDARG, L"Cannot sort by the unknown attribute " + attribute + L".");
        bool ascending = true;
        if (asc.vt != VT_EMPTY) {
            _variant_t flag;
            if (FAILED(VariantChangeType(&flag, &asc, 0, VT_BOOL))) raise(E_INVALIDARG, L"\"Asc\" is not a boolean.");
            ascending = flag.boolVal != VARIANT_FALSE;
        }
        keys.push_back(SortKey{*slot, ascending});
    }
    return keys;
}

// The positions of `count` rows in the order of `keys` (stable), their values in `values`.
std::vector<uint32_t> sortedBy(size_t count, const std::vector<SortKey>& keys, const SortValues& values) {
    // Positions move, not records: the sort shuffles small numbers only.
    std::vector<uint32_t> positions(count);
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<uint32_t>(i);
    std::stable_sort(positions.begin(), positions.end(), [&](uint32_t a, uint32_t b) {
        for (size_t k = 0; k < keys.size(); ++k) {
            const int c = values.compare(a, b, k);
            if (c != 0) return keys[k].ascending ? c < 0 : c > 0;
        }
        return false;
    });
    return positions;
}

std::vector<size_t> slotsOf(const std::vector<SortKey>& keys) {
    std::vector<size_t> slots;
    for (const SortKey& key : keys) slots.push_back(key.slot);
    return slots;
}

}  // namespace

void sortRecords(std::vector<model::RecordPtr>& records, const model::Schema& schema, IOrvoCollection* order) {
    const std::vector<SortKey> keys = sortKeys(schema, order);
    if (keys.empty()) return;
    const std::vector<uint32_t> positions = sortedBy(records.size(), keys, SortValues(records, slotsOf(keys)));
    std::vector<model::RecordPtr> sorted;
    sorted.reserve(records.size());
    for (const uint32_t at : positions) sorted.push_back(std::move(records[at]));
    records = std::move(sorted);
}

std::vector<uint32_t> sortedPositions(size_t count, const model::Schema& schema, IOrvoCollection* order,
                                      const RowValue& valueAt) {
    const std::vector<SortKey> keys = sortKeys(schema, order);
    if (keys.empty()) return {};
    return sortedBy(count, keys, SortValues(count, slotsOf(keys), valueAt));
}

IOrvoParamsPtr paramsOf(const model::Record& record, const model::Schema& schema,
                        const std::vector<std::wstring>& fields) {
    IOrvoParamsPtr params = newParams();
    for (const auto& name : fields) {
        const auto slot = schema.slotOf(name);
        if (!slot) continue;
        params->PutItem(name, itemValue(record[*slot]));
    }
    return params;
}

Filter searchFilter(const char* method, const std::wstring& text, const model::Schema& schema) {
    try {
        return Filter::parse(text, schema.slots);
    } catch (const FilterError& e) {
        raise(E_INVALIDARG, qcom::fromUtf8(method) + L": " + qcom::fromUtf8(e.what()) + L".");
    }
}

IOrvoResultSetPtr searchResult(const Filter& filter, const std::vector<model::RecordPtr>& candidates,
                               const model::Schema& schema, IOrvoCollection* fields, IOrvoCollection* order) {
    const std::vector<std::wstring> names = namesOf(fields);
    const int64_t nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(orvoaut::now().time_since_epoch()).count();
    const Filter::Clock clock = filter.clockAt(nowSeconds);
    const std::vector<size_t> read = filter.slotsRead();
    std::vector<model::RecordPtr> matching;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (filter.matches(recordAhead(candidates, read, i), clock)) matching.push_back(candidates[i]);
    sortRecords(matching, schema, order);
    return newRecordResultSet(std::move(matching), schema, names);
}

namespace {

// What paramsOf does for every record of one search, worked out once: the asked fields the schema
// has (a name asked twice once, in its first place) and where they lie in a record.
class RecordLayout {
public:
    RecordLayout(const model::Schema& schema, const std::vector<std::wstring>& fields) {
        std::vector<std::wstring> taken;
        for (const auto& name : fields) {
            const auto slot = schema.slotOf(name);
            if (!slot || std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
            taken.push_back(name);
            slots_.push_back(*slot);
        }
        layout_ = newParamsLayout(taken, slots_);
    }

    // The container of record i (records are read in order). Stored records never change, so the
    // container reads the values in the record itself; a record holding containers gives copies of
    // them instead, made now and held by this container alone.
    IOrvoParamsPtr paramsOf(const std::vector<model::RecordPtr>& records, size_t i) const {
        recordAhead(records, slots_, i);
        return paramsOf(records[i]);
    }

    IOrvoParamsPtr paramsOf(model::RecordPtr record) const {
        const bool holdsObjects =
            std::any_of(slots_.begin(), slots_.end(), [&](size_t slot) { return (*record)[slot].vt == VT_DISPATCH; });
        if (!holdsObjects) return newParams(layout_, std::move(record));
        auto copy = std::make_shared<model::Record>(record->size());
        for (const size_t slot : slots_) (*copy)[slot] = itemValue((*record)[slot]);
        return newParams(layout_, std::move(copy));
    }

private:
    std::vector<size_t> slots_;
    std::shared_ptr<const ParamsLayout> layout_;
};

}  // namespace

IOrvoResultSetPtr newRecordResultSet(std::vector<model::RecordPtr> records, const model::Schema& schema,
                                     const std::vector<std::wstring>& fields) {
    const size_t count = records.size();
    return newResultSet(count, [records = std::move(records), layout = RecordLayout(schema, fields)](size_t i) {
        return layout.paramsOf(records, i);
    });
}

IOrvoResultSetPtr newRecordResultSet(size_t count, std::function<model::RecordPtr(size_t)> recordAt,
                                     const model::Schema& schema, const std::vector<std::wstring>& fields) {
    return newResultSet(count, [recordAt = std::move(recordAt), layout = RecordLayout(schema, fields)](size_t i) {
        return layout.paramsOf(recordAt(i));
    });
}

}  // namespace orvoaut
