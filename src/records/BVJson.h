#pragma once
// JSON values of the console answers: RapidJSON documents holding wide (UTF-32) text, so that field
// values go in without a conversion and the formatted writer encodes UTF-8 once, on output.

#include <rapidjson/document.h>

#include <string>

namespace bvjson {

using Encoding = rapidjson::UTF32<wchar_t>;
using Allocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
using Value = rapidjson::GenericValue<Encoding, Allocator>;
using Document = rapidjson::GenericDocument<Encoding, Allocator>;

// A JSON object under construction: the object value and the allocator its members come from.
// Members keep their order of appending; appending never replaces a member of the same name, so
// repeated names are all written. Does not own the value or the allocator; both must outlive it.
class Object {
public:
    // Requires `value` to be an object (e.g. a Document made with rapidjson::kObjectType).
    Object(Value& value, Allocator& allocator) : value_(value), allocator_(allocator) {}

    // Moves `member` into the object under `name`; `member` is left null.
    void append(const std::wstring& name, Value& member);
    void append(const std::wstring& name, Value&& member) { append(name, member); }
    // Appends name : "text".
    void appendString(const std::wstring& name, const std::wstring& text);
    // The same without copying: the member refers to `name` and `text`, which must stay unchanged
    // until the last use of this object's value.
    void appendStringRef(const std::wstring& name, const std::wstring& text);

    // A string value copied into this object's allocator.
    Value makeString(const std::wstring& text) const;

    Value& value() const { return value_; }
    Allocator& allocator() const { return allocator_; }

private:
    Value& value_;
    Allocator& allocator_;
};

inline Value Object::makeString(const std::wstring& text) const {
    return Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator_);
}

inline void Object::append(const std::wstring& name, Value& member) {
    Value key = makeString(name);
    value_.AddMember(key, member, allocator_);
}

inline void Object::appendString(const std::wstring& name, const std::wstring& text) {
    Value member = makeString(text);
    append(name, member);
}

inline void Object::appendStringRef(const std::wstring& name, const std::wstring& text) {
    Value key(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size())));
    Value member(rapidjson::StringRef(text.data(), static_cast<rapidjson::SizeType>(text.size())));
    value_.AddMember(key, member, allocator_);
}

}  // namespace bvjson
