#include "records/BVParam.h"

#include "platform/com/VariantConvert.h"
#include "platform/com/VariantT.h"
#include "trace/Log.h"

#include <ctime>
#include <locale>
#include <sstream>

namespace {

const std::wstring kMinusOne = L"-1";

// `value` changed to `vt` by the COM rules; throws _com_error with the conversion's HRESULT.
_variant_t changed(const VARIANT& value, VARTYPE vt) {
    _variant_t out;
    const HRESULT hr = VariantChangeType(&out, &value, 0, vt);
    if (FAILED(hr)) _com_issue_error(hr);
    return out;
}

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

// Calendar fields of an OLE date for mktime (whole seconds, daylight saving unknown); false for a
// date the platform cannot split.
bool splitOleDate(double date, std::tm& out) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(date, &st)) return false;
    out = std::tm{};
    out.tm_year = st.wYear - 1900;
    out.tm_mon = st.wMonth - 1;
    out.tm_mday = st.wDay;
    out.tm_hour = st.wHour;
    out.tm_min = st.wMinute;
    out.tm_sec = st.wSecond;
    out.tm_isdst = -1;
    return true;
}

}  // namespace

BVParam::BVParam() : BVParam(kString, false) {}

BVParam::BVParam(int32_t type_, bool policyValue_)
    : type(type_), locked(false), policyValue(policyValue_), text(initialText(type_)) {}

void BVParam::SetValue(int64_t value) {
    QLOG_DEBUG << "SetValue LONGLONG value=" << value;
    text = std::to_wstring(value);
}

void BVParam::SetValue(double value) {
    QLOG_DEBUG << "SetValue DOUBLE value1=" << value;
    std::wostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    text = out.str();
    QLOG_DEBUG << "SetValue DOUBLE value2=" << text;
}

void BVParam::SetValue(const VARIANT& value, const VARIANT& lockedFlag) {
    locked = comBool(lockedFlag);
    switch (type) {
        case kString: {
            const _variant_t s = changed(value, VT_BSTR);
            text.assign(s.bstrVal ? s.bstrVal : L"", s.bstrVal ? SysStringLen(s.bstrVal) : 0);
            break;
        }
        case kLong:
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
            items.clear();
            break;
        default:
            break;
    }
}

void BVParam::setIntText(int32_t value) { text = std::to_wstring(value); }

void BVParam::setBitsText(uint32_t value) {
    std::wstring digits;
    do {
        digits.insert(digits.begin(), (value & 1u) ? L'1' : L'0');
        value >>= 1;
    } while (value != 0);
    text = digits;
}

// Dates before the epoch give -1 whatever the C library can do with them, so that the browser sees
// the same "no date" value on every platform. Later dates keep all their bits (no 2038 wrap).
void BVParam::setDateText(double oleDate) {
    std::tm fields;
    if (!splitOleDate(oleDate, fields)) {
        text = kMinusOne;
        return;
    }
    const std::time_t seconds = std::mktime(&fields);
    text = seconds < 0 ? kMinusOne : std::to_wstring(static_cast<int64_t>(seconds));
}

void BVParam::setIPv4Text(uint32_t value) {
    if (value == 0) {
        text.clear();
        return;
    }
    text = std::to_wstring(value >> 24) + L'.' + std::to_wstring((value >> 16) & 0xFF) + L'.' +
           std::to_wstring((value >> 8) & 0xFF) + L'.' + std::to_wstring(value & 0xFF);
}

void BVParam::setBinaryText(const VARIANT& bytes) {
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
    hex.reserve(upper >= lower ? 2 * static_cast<size_t>(upper - lower + 1) : 0);
    for (LONG i = lower; i <= upper; ++i) {
        BYTE b = 0;
        if (FAILED(SafeArrayGetElement(array, &i, &b))) {
            text.clear();
            return;
        }
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
    }
    text = hex;
}

void BVParam::GetJSONData(const std::wstring& name, bvjson::Object& object, bool policyMode) const {
    if (!policyMode) {
        QLOG_DEBUG << "!!!GetJSONData name = " << name << " paramType = " << type;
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
            for (const auto& item : items) array.PushBack(owner.makeString(item), owner.allocator());
            return array;
        }
        case kObjectList:
            return objectListJson(owner);
        case kObject: {
            QLOG_DEBUG << "OBJECT ... name = " << name << " count=" << children.size();
            bvjson::Value members(rapidjson::kObjectType);
            bvjson::Object target(members, owner.allocator());
            for (const auto& [childName, child] : children) {
                QLOG_DEBUG << "OBJECT name=" << childName;
                child.GetJSONData(childName, target, true);
            }
            QLOG_DEBUG << "...OBJECT";
            return members;
        }
        default:
            return owner.makeString(text);
    }
}

bvjson::Value BVParam::objectListJson(bvjson::Object& owner) const {
    QLOG_DEBUG << "ARRAY_OBJECT ... count=" << objects.size();
    bvjson::Value array(rapidjson::kArrayType);
    for (const auto& element : objects) {
        QLOG_DEBUG << "  OBJECT ... count=" << element.size();
        bvjson::Value members(rapidjson::kObjectType);
        bvjson::Object target(members, owner.allocator());
        for (const auto& [memberName, member] : element) {
            QLOG_DEBUG << "    OBJECT name=" << memberName;
            member.GetJSONData(memberName, target, true);
        }
        QLOG_DEBUG << "  ...OBJECT";
        array.PushBack(members, owner.allocator());
    }
    return array;
}
