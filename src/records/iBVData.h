#pragma once
// A result record: one row of a listing, or one set of single values.

#include "records/BVJson.h"
#include "records/BVParam.h"

#include <map>
#include <string>
#include <vector>

// Named fields, always in ascending order of their names by character code (so every upper-case
// name comes before every lower-case one), plus child records that travel with the record but are
// not written as JSON. Any operation on a field the record lacks first adds it as an empty string
// field, so reading a missing field makes it appear, empty, in a later JSON write.
// A copyable value; not thread-safe.
class iBVData {
public:
    using Fields = std::map<std::wstring, BVParam>;

    iBVData() = default;

    // The add operations replace any field of that name, type and flags included; new fields carry
    // no policy-value flag.
    void addStringParam(const std::wstring& name, const std::wstring& text);
    void addLongParam(const std::wstring& name, int32_t value);
    void addLongLongParam(const std::wstring& name, LONGLONG value);
    // Type 0 / type 2 set from a server value with the locked flag false. Conversion failures throw
    // _com_error (see BVParam::SetValue) after the field has been replaced.
    void addVariantParam(const std::wstring& name, const VARIANT& value);
    void addDateParam(const std::wstring& name, const VARIANT& value);
    // Sets an existing field from a server value, keeping its type and policy-value flag.
    void setParamValue(const std::wstring& name, const VARIANT& value, const VARIANT& locked);

    // All field names, in name order.
    std::vector<std::wstring> getParamNames() const;
    std::wstring getValue(const std::wstring& name);
    // The text with A-Z lower-cased; other characters unchanged, whatever the process locale.
    std::wstring getLowerValue(const std::wstring& name);
    // The field itself, added empty when missing.
    BVParam& param(const std::wstring& name) { return fields_[name]; }
    // Erases the field; nothing when the record lacks it.
    void removeParam(const std::wstring& name) { fields_.erase(name); }
    // Calls visit(name, field) for every field, in name order; `visit` may change the field's value
    // but adds or removes no field of this record.
    template <typename Visit>
    void forEachParam(Visit visit) {
        for (auto& [name, field] : fields_) visit(name, field);
    }

    // Appends every field, in name order, to `object` (BVParam::GetJSONData).
    void writeJSON(bvjson::Object& object, bool policyMode) const;
    // As writeJSON with policy mode off, but names and texts are referred to instead of copied
    // (lists of objects excepted): this record must stay unchanged until the last use of the
    // object's value.
    void writeJSONReferring(bvjson::Object& object) const;

    const Fields& fields() const { return fields_; }
    std::vector<iBVData>& childRecords() { return childRecords_; }
    const std::vector<iBVData>& childRecords() const { return childRecords_; }

private:
    // Declared before the children so that the children are destroyed first.
    Fields fields_;
    std::vector<iBVData> childRecords_;
};
