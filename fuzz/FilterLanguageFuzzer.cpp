// The stand-in's filter language: the parser over the input's text (UTF-8 up to the first NUL byte, as a
// request's filter reaches the server) and the evaluator over fixed records and one record made of the bytes
// after the NUL. Beyond no crash: only FilterError for a malformed text, and a filter wrapped in a
// conjunction, or doubled in a disjunction, matches exactly the records it matches alone.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <cwctype>
#include <limits>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "orvoaut/server/FilterLanguage.h"
#include "platform/com/Bstr.h"

namespace {

using orvoaut::Filter;
using quillon_fuzz::mustHold;
using Record = std::vector<_variant_t>;

const orvoaut::AttributeSlots kSlots{{L"N", 0},    {L"MASK", 1}, {L"NAME", 2}, {L"WHEN", 3},
                                     {L"FLAG", 4}, {L"REAL", 5}, {L"BIG", 6},  {L"NONE", 7}};
constexpr int64_t kNow = 1'700'000'000;

_variant_t typed(VARTYPE type, const VARIANT& from) {
    VARIANT value = from;
    value.vt = type;
    return _variant_t(value);
}

const std::vector<Record>& fixedRecords() {
    static const std::vector<Record> records = [] {
        VARIANT bigUnsigned{};
        bigUnsigned.ullVal = std::numeric_limits<unsigned long long>::max();
        VARIANT smallest{};
        smallest.llVal = std::numeric_limits<long long>::min();
        return std::vector<Record>{
            {_variant_t(LONG(5), VT_I4), _variant_t(LONG(0x28), VT_I4), _variant_t(L"Wks-01"),
             _variant_t(orvoaut::oleDateOfEpoch(kNow - 86400), VT_DATE), _variant_t(true), _variant_t(2.5),
             typed(VT_UI8, bigUnsigned), _variant_t()},
            {_variant_t(std::numeric_limits<LONG>::min(), VT_I4), _variant_t(LONG(-1), VT_I4), _variant_t(L""),
             _variant_t(2958465.99999, VT_DATE), _variant_t(false), _variant_t(1e300), typed(VT_I8, smallest),
             typed(VT_NULL, VARIANT{})},
            Record(kSlots.size()),
        };
    }();
    return records;
}

// One record whose every slot the fuzzer chooses: a type and the bytes of its value.
Record fuzzedRecord(FuzzedDataProvider& input) {
    static const VARTYPE kTypes[] = {VT_EMPTY, VT_NULL, VT_I1,   VT_UI1, VT_I2,   VT_UI2, VT_I4,
                                     VT_UI4,   VT_INT,  VT_UINT, VT_I8,  VT_UI8,  VT_R4,  VT_R8,
                                     VT_DATE,  VT_BOOL, VT_BSTR, VT_CY,  VT_ERROR};
    Record record;
    for (size_t i = 0; i < kSlots.size(); ++i) {
        const VARTYPE type = input.PickValueInArray(kTypes);
        if (type == VT_BSTR) {
            record.emplace_back(qcom::fromUtf8(input.ConsumeRandomLengthString(64)).c_str());
            continue;
        }
        VARIANT value{};
        const uint64_t bits = input.ConsumeIntegral<uint64_t>();
        std::memcpy(&value.llVal, &bits, sizeof bits);
        if (type == VT_BOOL) value.boolVal = (bits & 1) ? VARIANT_TRUE : VARIANT_FALSE;
        record.push_back(typed(type, value));
    }
    return record;
}

// Whether `text` parses; a malformed text raises FilterError and nothing else.
bool parses(const std::wstring& text, Filter& filter) {
    try {
        filter = Filter::parse(text, kSlots);
        return true;
    } catch (const orvoaut::FilterError&) {
        return false;
    }
}

bool isBlank(const std::wstring& text) {
    for (const wchar_t c : text)
        if (!std::iswspace(c)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textSize = nul ? static_cast<size_t>(nul - data) : size;
    const std::wstring text = qcom::fromUtf8(quillon_fuzz::textOf(data, textSize));
    Filter filter;
    if (!parses(text, filter)) return 0;

    std::vector<Record> records = fixedRecords();
    int64_t now = kNow;
    if (nul) {
        FuzzedDataProvider input(nul + 1, size - textSize - 1);
        now = input.ConsumeIntegral<int64_t>();
        records.push_back(fuzzedRecord(input));
    }
    const Filter::Clock clock = filter.clockAt(now);
    if (isBlank(text)) {
        for (const Record& record : records) mustHold(filter.matches(record, clock), "a blank filter matches all");
        return 0;
    }
    for (const std::wstring& composed : {L"(&" + text + L")", L"(|" + text + text + L")"}) {
        Filter wrapped;
        try {
            wrapped = Filter::parse(composed, kSlots);
        } catch (const orvoaut::FilterError& e) {
            mustHold(std::strstr(e.what(), "nested too deeply") != nullptr, "a filter parses wrapped below the cap");
            continue;
        }
        const Filter::Clock wrappedClock = wrapped.clockAt(now);
        for (const Record& record : records) {
            mustHold(wrapped.matches(record, wrappedClock) == filter.matches(record, clock),
                     "a filter wrapped or doubled matches as the filter alone");
        }
    }
    return 0;
}
