#pragma once
// A result record: one row of a listing, or one set of single values.

#include "records/BVJson.h"
#include "records/BVParam.h"
#include "records/FormattedJsonWriter.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Named fields, always in ascending order of their names by character code (so every upper-case
// name comes before every lower-case one), plus child records that travel with the record but are
// not written as JSON. Any operation on a field the record lacks first adds it as an empty string
// field, so reading a missing field makes it appear, empty, in a later JSON write.
//
// The values lie side by side; the list of names is shared by the copies of a record (the rows a
// template was copied into) and by the records that grew it alike, so that a row costs its values
// only. A copyable value; not thread-safe, but copies may be used on different threads.
class iBVData {
public:
    // A read-only view of the fields in name order, for lookups and range-for loops; an element is
    // a (name, field) pair of references. Valid until the record changes.
    class Fields {
    public:
        using value_type = std::pair<const std::wstring&, const BVParam&>;
        class const_iterator {
        public:
            // Lets `it->first` and `it->second` read the pair made on the fly.
            struct Arrow {
                value_type pair;
                const value_type* operator->() const { return &pair; }
            };
            const_iterator(const std::wstring* name, const BVParam* value) : name_(name), value_(value) {}
            value_type operator*() const { return {*name_, *value_}; }
            Arrow operator->() const { return Arrow{**this}; }
            const_iterator& operator++() {
                ++name_;
                ++value_;
                return *this;
            }
            bool operator==(const const_iterator& other) const { return value_ == other.value_; }
            bool operator!=(const const_iterator& other) const { return value_ != other.value_; }

        private:
            const std::wstring* name_;
            const BVParam* value_;
        };
        using iterator = const_iterator;

        Fields(const std::wstring* names, const BVParam* values, std::size_t count)
            : names_(names), values_(values), count_(count) {}
        std::size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        const_iterator begin() const { return {names_, values_}; }
        const_iterator end() const { return {names_ + count_, values_ + count_}; }
        const_iterator find(const std::wstring& name) const;
        std::size_t count(const std::wstring& name) const { return find(name) != end() ? 1 : 0; }
        // Throws std::out_of_range when the record has no such field.
        const BVParam& at(const std::wstring& name) const;

    private:
        const std::wstring* names_;
        const BVParam* values_;
        std::size_t count_;
    };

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
    // The field itself, added empty when missing. The reference is valid until a field is added.
    BVParam& param(const std::wstring& name);
    // Erases the field; nothing when the record lacks it.
    void removeParam(const std::wstring& name);
    // Room for `count` fields in all, so that adding fields up to that many moves no value.
    void reserve(std::size_t count) { values_.reserve(count); }
    // Calls visit(name, field) for every field, in name order; `visit` may change the field's value
    // but adds or removes no field of this record.
    template <typename Visit>
    void forEachParam(Visit visit) {
        const std::wstring* names = nameData();
        for (std::size_t i = 0; i < values_.size(); ++i) visit(names[i], values_[i]);
    }

    // Appends every field, in name order, to `object` (BVParam::GetJSONData).
    void writeJSON(bvjson::Object& object, bool policyMode) const;
    // As writeJSON with policy mode off, but names and texts are referred to instead of copied
    // (lists of objects excepted): this record must stay unchanged until the last use of the
    // object's value.
    void writeJSONReferring(bvjson::Object& object) const;
    // As writeJSON with policy mode off, written straight as members of the object `writer` has open.
    void writeMembers(bvjson::FormattedWriter& writer) const;

    Fields fields() const { return Fields(nameData(), values_.data(), values_.size()); }
    std::vector<iBVData>& childRecords() { return childRecords_; }
    const std::vector<iBVData>& childRecords() const { return childRecords_; }

private:
    struct Names;

    const std::wstring* nameData() const;
    // The position of `name` among the names, and whether it is there.
    std::pair<std::size_t, bool> position(const std::wstring& name) const;
    // Adds `name` at `at` (its place in name order), with an empty value.
    void insertField(std::size_t at, const std::wstring& name);
    // The field `name`, replaced by `field`.
    BVParam& replace(const std::wstring& name, BVParam field);

    // Null while the record has no field; otherwise as many names as values.
    std::shared_ptr<Names> names_;
    // Declared before the children so that the children are destroyed first.
    std::vector<BVParam> values_;
    std::vector<iBVData> childRecords_;
};
