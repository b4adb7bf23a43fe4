/*
 * Turns server VARIANTs into the text of a record field and writes that field into a JSON answer.
 * The type code drives both halves: SetValue picks the COM conversion and the text form by it, and
 * GetJSONData picks between a plain string, an array and an object. Lists and child objects live
 * in a separately allocated Nested block that exists only once a non-const accessor has asked for
 * it or a copy brought it along. Children are BVParams themselves, so copying and JSON output
 * recurse through them. The type must be right before SetValue is called, since setting a value
 * never changes it.
 */
#include "records/BVParam.h"

#include "frame/LocalTime.h"
#include "platform/com/VariantConvert.h"
#include "platform/com/VariantT.h"
#include "trace/Log.h"

#include <algorithm>
#include <charconv>

namespace {

// Doubles as the starting text of integers and dates and as the "no date" result of setDateText,
// so the two cases look alike to a reader.
const std::wstring kMinusOne = L"-1";

// `value` changed to `vt` by the COM rules; throws _com_error with the conversion's HRESULT.
_variant_t changed(const VARIANT& value, VARTYPE vt) {
    // The _variant_t owns whatever the conversion allocates, such as a new BSTR, and releases it;
    // `value` itself is not changed.
    _variant_t out;
    const HRESULT hr = VariantChangeType(&out, &value, 0, vt);
    if (FAILED(hr)) _com_issue_error(hr);
    return out;
}

// A real VT_BOOL is compared with VARIANT_FALSE, so both -1 and 1 count as true. Other types go
// through COM and may throw.
bool comBool(const VARIANT& value) {
    if (value.vt == VT_BOOL) return value.boolVal != VARIANT_FALSE;
    return changed(value, VT_BOOL).boolVal != VARIANT_FALSE;
}

std::wstring initialText(int32_t type) {
    switch (type) {
        case BVParam::kLong:
        case BVParam::kDate:
        case BVParam::kLongLong:
            return kMinusOne;
        case BVParam::kBool:
            return L"1";
        default:
            return std::wstring();
    }
}

// The texts below are made in fixed buffers and assigned once, so that a field costs at most the
// allocation of its own text.

// Widens the ASCII `digits` onto the end of `out`; returns the new end.
wchar_t* widen(const char* digits, const char* end, wchar_t* out) { return std::copy(digits, end, out); }

template <typename Number>
wchar_t* putDecimal(Number value, wchar_t* out) {
    // The longest 64-bit decimal, "-9223372036854775808", has 20 characters, so to_chars cannot
    // run out of room and its error code needs no check.
    char digits[24];
    return widen(digits, std::to_chars(digits, digits + sizeof digits, value).ptr, out);
}

// A null BSTR is the empty text.
void assignBstr(std::wstring& text, BSTR s) { text.assign(s ? s : L"", s ? SysStringLen(s) : 0); }

template <typename Number>
void assignDecimal(std::wstring& text, Number value) {
    wchar_t buffer[24];
    text.assign(buffer, putDecimal(value, buffer));
}

}  // namespace

// The header only declares this type, so the constructors, the assignments and the destructor have
// to be defined here, where unique_ptr can see the complete type.
struct BVParam::Nested {
    std::vector<std::wstring> items;
    std::vector<Members> objects;
    Members children;
};

BVParam::BVParam() : BVParam(kString, false) {}

BVParam::BVParam(const BVParam& other)
    : type(other.type),
      locked(other.locked),
      policyValue(other.policyValue),
      text(other.text),
      nested_(other.nested_ ? std::make_unique<Nested>(*other.nested_) : nullptr) {}

// The new children are copied completely before the old block is released, so assigning a value
// from one of its own children works.
BVParam& BVParam::operator=(const BVParam& other) {
    if (this != &other) {
        type = other.type;
        locked = other.locked;
        policyValue = other.policyValue;
        text = other.text;
        nested_ = other.nested_ ? std::make_unique<Nested>(*other.nested_) : nullptr;
    }
    return *this;
}

// Moving hands over the nested block, so the source then reads as having no children while its
// type and flags stay as they were.
BVParam::BVParam(BVParam&&) noexcept = default;
BVParam& BVParam::operator=(BVParam&&) noexcept = default;
BVParam::~BVParam() = default;

// Values without children share one empty block, so reading through a const reference allocates
// nothing.
const BVParam::Nested& BVParam::nested() const {
    static const Nested kNone;
    return nested_ ? *nested_ : kNone;
}

// Even a mere read through a non-const value lands here and allocates the block; use a const
// reference to look without creating it.
BVParam::Nested& BVParam::nested() {
    if (!nested_) nested_ = std::make_unique<Nested>();
    return *nested_;
}

const std::vector<std::wstring>& BVParam::items() const { return nested().items; }
std::vector<std::wstring>& BVParam::items() { return nested().items; }
const std::vector<BVParam::Members>& BVParam::objects() const { return nested().objects; }
std::vector<BVParam::Members>& BVParam::objects() { return nested().objects; }
const BVParam::Members& BVParam::children() const { return nested().children; }
BVParam::Members& BVParam::children() { return nested().children; }

BVParam::BVParam(int32_t type_, bool policyValue_)
    : type(type_), locked(false), policyValue(policyValue_), text(initialText(type_)) {}

void BVParam::SetValue(int64_t value) {
    QLOG_DEBUG << "SetValue LONGLONG value=" << value;
    assignDecimal(text, value);
}

void BVParam::SetValue(double value) {
    QLOG_DEBUG << "SetValue DOUBLE value1=" << value;
    // to_chars in general form with six digits is %g in the C locale: the stream's default form.
    char digits[32];
    // For example, 0.1 gives "0.1" and 1234567 gives "1.23457e+06". Six digits with sign and
    // exponent fit easily in 32 characters.
    const char* end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6).ptr;
    wchar_t buffer[32];
    text.assign(buffer, widen(digits, end, buffer));
    QLOG_DEBUG << "SetValue DOUBLE value2=" << text;
}

void BVParam::SetValue(const VARIANT& value, const VARIANT& lockedFlag) {
    // Converted first: if the flag itself cannot be converted, the exception leaves both `locked`
    // and the text untouched.
    locked = comBool(lockedFlag);
    switch (type) {
        case kString:
            if (value.vt == VT_BSTR) {  // already text: no converted copy needed
                assignBstr(text, value.bstrVal);
            } else {
                // The temporary lives until the end of this statement, so its BSTR is copied
                // before it is freed.
                assignBstr(text, changed(value, VT_BSTR).bstrVal);
            }
            break;
        case kLong:
            // Converted as unsigned and then reinterpreted, so 4294967295 becomes "-1".
            setIntText(static_cast<int32_t>(changed(value, VT_UI4).ulVal));
            break;
        case kDate:
            setDateText(changed(value, VT_R8).dblVal);
            break;
        case kIPv4:
            setIPv4Text(changed(value, VT_UI4).ulVal);
            break;
        case kBitMask:
            setBitsText(changed(value, VT_UI4).ulVal);
            break;
        case kBool:
            text = comBool(value) ? L"1" : L"0";
            break;
        case kLongLong:
            SetValue(static_cast<int64_t>(changed(value, VT_I8).llVal));
            break;
        case kDouble:
            SetValue(changed(value, VT_R8).dblVal);
            break;
        case kBinary:
            setBinaryText(value);
            break;
        case kList:
        case kList2:
            // Tests the pointer instead of calling items(), which would allocate a block just to
            // clear it. The VARIANT is not read here; items are supplied through setItems.
            if (nested_) nested_->items.clear();
            break;
        default:
            break;
    }
}

void BVParam::setIntText(int32_t value) { assignDecimal(text, value); }

void BVParam::setBitsText(uint32_t value) {
    wchar_t digits[32];
    // Digits are filled in from the end, lowest bit first: 5 writes 1, 0, 1 and gives "101". The
    // do-while writes one digit even for 0, and 32 bits fill the buffer exactly.
    wchar_t* first = std::end(digits);
    do {
        *--first = (value & 1u) ? L'1' : L'0';
        value >>= 1;
    } while (value != 0);
    text.assign(first, std::end(digits));
}

// Dates before the epoch give -1 whatever the C library can do with them, so that the browser sees
// the same "no date" value on every platform. Later dates keep all their bits (no 2038 wrap).
void BVParam::setDateText(double oleDate) {
    SYSTEMTIME fields;
    // `fields` is read only when the conversion succeeds. OLE date 25569 is midnight on 1 January
    // 1970: "0" where local time is UTC, but "-1" in zones ahead of it, where that moment precedes
    // the epoch.
    const int64_t seconds = VariantTimeToSystemTime(oleDate, &fields) ? localSecondsOf(fields) : -1;
    if (seconds < 0) {
        text = kMinusOne;
    } else {
        assignDecimal(text, seconds);
    }
}

void BVParam::setIPv4Text(uint32_t value) {
    if (value == 0) {
        text.clear();
        return;
    }
    wchar_t buffer[16];
    wchar_t* end = buffer;
    // Takes the top byte first: 0xC0A80001 yields 192, 168, 0 and 1.
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) *end++ = L'.';
        end = putDecimal((value >> shift) & 0xFF, end);
    }
    text.assign(buffer, end);
}

void BVParam::setBinaryText(const VARIANT& bytes) {
    // The null test must precede the SafeArray calls. One-byte elements are required because each
    // is later copied into a single BYTE, which a wider element would overrun.
    if ((bytes.vt & VT_ARRAY) == 0 || (bytes.vt & VT_BYREF) != 0 || bytes.parray == nullptr ||
        SafeArrayGetElemsize(bytes.parray) != 1 || SafeArrayGetDim(bytes.parray) != 1) {
        return;
    }
    SAFEARRAY* array = bytes.parray;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) {
        text.clear();
        return;
    }
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring hex;
    // Two digits per byte; an empty array has its upper bound below the lower one, skips the loop
    // and gives empty text.
    hex.reserve(upper >= lower ? 2 * static_cast<size_t>(upper - lower + 1) : 0);
    for (LONG i = lower; i <= upper; ++i) {
        BYTE b = 0;
        // Unlike an unsuitable argument, a failed read clears the text, so no partial hex remains.
        // Bytes 0x0A and 0xFF give "0AFF".
        if (FAILED(SafeArrayGetElement(array, &i, &b))) {
            text.clear();
            return;
        }
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
    }
    text = std::move(hex);
}

void BVParam::GetJSONData(const std::wstring& name, bvjson::Object& object, bool policyMode) const {
    if (!policyMode) {
        QLOG_DEBUG << "!!!GetJSONData name = " << name << " paramType = " << type;
        // Object lists are the one type still written as a container with policy mode off, and
        // objectListJson writes their members in policy mode regardless.
        if (type == kObjectList) {
            object.append(name, objectListJson(object));
        } else {
            object.appendString(name, text);
        }
        return;
    }
    bvjson::Value value = jsonValue(name, object);
    if (!policyValue) {
        object.append(name, value);
        return;
    }
    // A locked value with text "5" becomes {"TQPRSS_Mnd": "1", "TQPRSS_Val": "5"}, with the flag
    // first. Appending moves `value` into the wrapper and the wrapper into `object`, so neither
    // may be used afterwards.
    bvjson::Value wrapper(rapidjson::kObjectType);
    bvjson::Object pair(wrapper, object.allocator());
    pair.appendString(L"TQPRSS_Mnd", locked ? L"1" : L"0");
    pair.append(L"TQPRSS_Val", value);
    object.append(name, wrapper);
}

// The value in policy mode, before any mandatory/value wrapper.
bvjson::Value BVParam::jsonValue(const std::wstring& name, bvjson::Object& owner) const {
    switch (type) {
        case kList:
        case kList2: {
            bvjson::Value array(rapidjson::kArrayType);
            // Each item is copied into the document's allocator, so the JSON stays valid if this
            // value changes or goes away.
            for (const auto& item : items()) array.PushBack(owner.makeString(item), owner.allocator());
            return array;
        }
        case kObjectList:
            return objectListJson(owner);
        case kObject: {
            QLOG_DEBUG << "OBJECT ... name = " << name << " count=" << children().size();
            bvjson::Value members(rapidjson::kObjectType);
            bvjson::Object target(members, owner.allocator());
            // The map yields children sorted by name, not in insertion order. Each child decides
            // on its own flag whether it gets a mandatory/value pair.
            for (const auto& [childName, child] : children()) {
                QLOG_DEBUG << "OBJECT name=" << childName;
                child.GetJSONData(childName, target, true);
            }
            QLOG_DEBUG << "...OBJECT";
            return members;
        }
        default:
            // Numbers, dates and booleans reach the JSON as strings too, and so do values with an
            // unknown type code.
            return owner.makeString(text);
    }
}

bvjson::Value BVParam::objectListJson(bvjson::Object& owner) const {
    QLOG_DEBUG << "ARRAY_OBJECT ... count=" << objects().size();
    bvjson::Value array(rapidjson::kArrayType);
    for (const auto& element : objects()) {
        QLOG_DEBUG << "  OBJECT ... count=" << element.size();
        bvjson::Value members(rapidjson::kObjectType);
        bvjson::Object target(members, owner.allocator());
        for (const auto& [memberName, member] : element) {
            QLOG_DEBUG << "    OBJECT name=" << memberName;
            member.GetJSONData(memberName, target, true);
        }
        QLOG_DEBUG << "  ...OBJECT";
        // PushBack moves `members` into the array and leaves it null, so it comes after all
        // members are added through `target`, which refers to it.
        array.PushBack(members, owner.allocator());
    }
    return array;
}
