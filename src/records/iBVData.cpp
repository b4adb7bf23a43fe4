#include "records/iBVData.h"

#include "platform/com/VariantT.h"
#include "trace/Log.h"

void iBVData::addStringParam(const std::wstring& name, const std::wstring& text) {
    BVParam& field = fields_[name] = BVParam(BVParam::kString, false);
    field.SetValue(text);
}

void iBVData::addLongParam(const std::wstring& name, int32_t value) {
    BVParam& field = fields_[name] = BVParam(BVParam::kLong, false);
    field.setIntText(value);
}

void iBVData::addLongLongParam(const std::wstring& name, LONGLONG value) {
    QLOG_DEBUG << "addLongLongParam key=" << name << " value=" << value;
    BVParam& field = fields_[name] = BVParam(BVParam::kLongLong, false);
    field.SetValue(value);
}

void iBVData::addVariantParam(const std::wstring& name, const VARIANT& value) {
    BVParam& field = fields_[name] = BVParam(BVParam::kString, false);
    field.SetValue(value, _variant_t(false));
}

void iBVData::addDateParam(const std::wstring& name, const VARIANT& value) {
    BVParam& field = fields_[name] = BVParam(BVParam::kDate, false);
    field.SetValue(value, _variant_t(false));
}

void iBVData::setParamValue(const std::wstring& name, const VARIANT& value, const VARIANT& locked) {
    fields_[name].SetValue(value, locked);
}

std::vector<std::wstring> iBVData::getParamNames() const {
    std::vector<std::wstring> names;
    names.reserve(fields_.size());
    for (const auto& field : fields_) names.push_back(field.first);
    return names;
}

std::wstring iBVData::getValue(const std::wstring& name) { return fields_[name].text; }

std::wstring iBVData::getLowerValue(const std::wstring& name) {
    std::wstring text = fields_[name].text;
    for (auto& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

void iBVData::writeJSON(bvjson::Object& object, bool policyMode) const {
    for (const auto& [name, field] : fields_) field.GetJSONData(name, object, policyMode);
}

void iBVData::writeJSONReferring(bvjson::Object& object) const {
    for (const auto& [name, field] : fields_) {
        if (field.type == BVParam::kObjectList) {
            field.GetJSONData(name, object, false);
        } else {
            object.appendStringRef(name, field.text);
        }
    }
}
