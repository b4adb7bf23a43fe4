/*
 * Turns server records into the containers that searches return. searchResult drives the path: it
 * reads the field names, matches the candidates, sorts the matches by the keys in the order
 * collection and passes them to newRecordResultSet. That gives newResultSet a function building
 * the container for one index, from a layout worked out once per search. Bad field names, sort
 * items and filters leave as _com_error with a description.
 */
#include "orvoaut/ServerObject.h"

#include <algorithm>
#include <chrono>
#include <cwctype>

#include "orvoaut/Containers.h"
#include "orvoaut/DeepCopy.h"
#include "orvoaut/TestSupport.h"
#include "platform/com/ByteArray.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {

// Never returns normally; searchFilter relies on this, since its catch block has no value to give
// back.
void raise(HRESULT hr, const std::wstring& description) { throw _com_error(hr, qcom::createErrorInfo(description)); }

std::wstring lowerCase(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Keeps the order and any repeated names; a null collection gives an empty list.
std::vector<std::wstring> namesOf(IOrvoCollection* fields) {
    std::vector<std::wstring> names;
    if (!fields) return names;
    const LONG n = fields->GetCount();
    for (LONG i = 0; i < n; ++i) {
        const _variant_t name = fields->GetItem(i);
        // No conversion is tried: a number in the list is an error, not a field name.
        if (name.vt != VT_BSTR) raise(DISP_E_TYPEMISMATCH, L"A field name is not a text.");
        names.push_back(qcom::bstrText(name.bstrVal));
    }
    return names;
}

namespace {

// The value a record's container holds for `value`: containers copied, never shared.
_variant_t itemValue(const VARIANT& value) { return value.vt == VT_DISPATCH ? deepCopy(value) : _variant_t(value); }

// A record's sort value, made once per record: empty values first, then numbers, then texts (texts
// compare without regard to case).
struct SortValue {
    int rank = 0;  // 0 empty, 1 number, 2 text
    double number = 0;
    std::wstring text;

    // A value that is empty, null or accepted by neither conversion keeps rank 0, so it sorts with
    // the empty ones.
    explicit SortValue(const VARIANT& v) {
        if (v.vt == VT_EMPTY || v.vt == VT_NULL) return;
        if (v.vt == (VT_ARRAY | VT_UI1)) {  // bytes in byte order: as hex text, same length per byte
            static const wchar_t kHex[] = L"0123456789abcdef";
            rank = 2;
            // The bytes 0A FF become "0aff". Two digits per byte, with the digits sorting before
            // the letters, make text order equal byte order.
            for (uint8_t byte : qcom::readByteArray(v)) text += {kHex[byte >> 4], kHex[byte & 15]};
            return;
        }
        _variant_t converted;
        // A BSTR skips the numeric attempt, so the texts "10" and "9" sort as texts, "10" first,
        // while the numbers 10 and 9 sort with 9 first.
        if (v.vt != VT_BSTR && SUCCEEDED(VariantChangeType(&converted, &v, 0, VT_R8))) {
            rank = 1;
            number = converted.dblVal;
        } else if (SUCCEEDED(VariantChangeType(&converted, &v, 0, VT_BSTR))) {
            rank = 2;
            text = lowerCase(qcom::bstrText(converted.bstrVal));
        }
    }
    int compare(const SortValue& o) const {
        // Different kinds are decided by rank alone: the number 7 comes before the text "5".
        if (rank != o.rank) return rank < o.rank ? -1 : 1;
        if (rank == 1) return number < o.number ? -1 : o.number < number ? 1 : 0;
        return text.compare(o.text) < 0 ? -1 : text.compare(o.text) > 0 ? 1 : 0;
    }
};

struct SortKey {
    size_t slot;
    bool ascending;
};

// The first item of the collection becomes the most significant key. A null collection gives no
// keys, which leaves the records in the order they came.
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
        // Stricter than for fields: an unknown field name is left out of the result, but an
        // unknown sort name fails the search.
        if (!slot) raise(E_INVALIDARG, L"Cannot sort by the unknown attribute " + attribute + L".");
        bool ascending = true;
        // A missing "Asc" reads as VT_EMPTY and means ascending.
        if (asc.vt != VT_EMPTY) {
            _variant_t flag;
            if (FAILED(VariantChangeType(&flag, &asc, 0, VT_BOOL))) raise(E_INVALIDARG, L"\"Asc\" is not a boolean.");
            ascending = flag.boolVal != VARIANT_FALSE;
        }
        keys.push_back(SortKey{*slot, ascending});
    }
    return keys;
}

}  // namespace

// Converts each record's sort values once up front, as converting them inside the comparison would
// repeat the work for every pair compared.
void sortRecords(std::vector<model::RecordPtr>& records, const model::Schema& schema, IOrvoCollection* order) {
    const std::vector<SortKey> keys = sortKeys(schema, order);
    if (keys.empty()) return;
    struct Entry {
        std::vector<SortValue> values;
        model::RecordPtr record;
    };
    std::vector<Entry> entries;
    entries.reserve(records.size());
    for (auto& record : records) {
        // From here until the last loop writes the sorted pointers back, the elements of records
        // are moved-from.
        Entry entry{{}, std::move(record)};
        for (const SortKey& key : keys) entry.values.emplace_back((*entry.record)[key.slot]);
        entries.push_back(std::move(entry));
    }
    // The stable sort keeps the incoming order among records equal in all keys. A descending key
    // flips the comparison instead of reversing the list, so ties still keep that order, and empty
    // values come last.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        // The first differing key decides: with one ascending and then one descending key, the
        // values (1, 5) come before (1, 3).
        for (size_t k = 0; k < keys.size(); ++k) {
            const int c = a.values[k].compare(b.values[k]);
            if (c != 0) return keys[k].ascending ? c < 0 : c > 0;
        }
        return false;
    });
    for (size_t i = 0; i < entries.size(); ++i) records[i] = std::move(entries[i].record);
}

IOrvoParamsPtr paramsOf(const model::Record& record, const model::Schema& schema,
                        const std::vector<std::wstring>& fields) {
    IOrvoParamsPtr params = newParams();
    for (const auto& name : fields) {
        const auto slot = schema.slotOf(name);
        if (!slot) continue;
        // PutItem replaces an existing item in its place, so a name asked twice appears once, just
        // as RecordLayout arranges it.
        params->PutItem(name, itemValue(record[*slot]));
    }
    return params;
}

Filter searchFilter(const char* method, const std::wstring& text, const model::Schema& schema) {
    try {
        return Filter::parse(text, schema.slots);
    } catch (const FilterError& e) {
        // Puts the method in front of the parser's message: for "FindUsers" and a message "x" the
        // description is "FindUsers: x."
        raise(E_INVALIDARG, qcom::fromUtf8(method) + L": " + qcom::fromUtf8(e.what()) + L".");
    }
}

IOrvoResultSetPtr searchResult(const Filter& filter, const std::vector<model::RecordPtr>& candidates,
                               const model::Schema& schema, IOrvoCollection* fields, IOrvoCollection* order) {
    const std::vector<std::wstring> names = namesOf(fields);
    // The time is read once per search, so all candidates are matched against the same moment.
    const int64_t nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(orvoaut::now().time_since_epoch()).count();
    const Filter::Clock clock = filter.clockAt(nowSeconds);
    std::vector<model::RecordPtr> matching;
    for (const auto& record : candidates)
        if (filter.matches(*record, clock)) matching.push_back(record);
    // Must come before the result set is made, because that addresses the records by index.
    sortRecords(matching, schema, order);
    return newRecordResultSet(std::move(matching), schema, names);
}

namespace {

// What paramsOf does for every record of one search, worked out once: the asked fields the schema
// has (a name asked twice once, in its first place) and their names as the containers share them.
struct RecordLayout {
    // slots[i] and names[i] describe the same field; the two lists must grow together.
    std::vector<size_t> slots;
    std::shared_ptr<std::vector<_variant_t>> names = std::make_shared<std::vector<_variant_t>>();

    RecordLayout(const model::Schema& schema, const std::vector<std::wstring>& fields) {
        std::vector<std::wstring> taken;
        for (const auto& name : fields) {
            const auto slot = schema.slotOf(name);
            if (!slot || std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
            taken.push_back(name);
            slots.push_back(*slot);
            names->emplace_back(name);
        }
    }

    IOrvoParamsPtr paramsOf(const model::Record& record) const {
        std::vector<_variant_t> values;
        values.reserve(slots.size());
        for (const size_t slot : slots) values.push_back(itemValue(record[slot]));
        // The list of names is shared by the containers of one search; only the values are made
        // per record.
        return newParams(names, std::move(values));
    }
};

}  // namespace

IOrvoResultSetPtr newRecordResultSet(std::vector<model::RecordPtr> records, const model::Schema& schema,
                                     const std::vector<std::wstring>& fields) {
    // Taken before the records are moved into the lambda. The lambda holds the layout, not the
    // schema or the field list, so neither of those needs to outlive this call for its sake.
    const size_t count = records.size();
    return newResultSet(count, [records = std::move(records), layout = RecordLayout(schema, fields)](size_t i) {
        return layout.paramsOf(*records[i]);
    });
}

}  // namespace orvoaut
