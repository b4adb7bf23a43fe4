/*
 * Turns JSON text into VARIANTs and back without losing their types. Loading parses the whole text
 * into a document and then walks it recursively, building containers and collections from the
 * inside out. Saving walks the VARIANT and writes straight into a text buffer. Both directions
 * share one table of type names, and a value whose type plain JSON cannot show travels as a tagged
 * object. Bad text ends loading with a std::runtime_error, while a VARIANT of an unlisted type
 * ends saving with a COM error.
 */
#include "orvoaut/server/TypedJson.h"

#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <set>
#include <stdexcept>

#include "orvoaut/server/Containers.h"
#include "platform/com/ByteArray.h"
#include "platform/com/EnumVariant.h"
#include "platform/com/VariantConvert.h"

namespace orvoaut {
namespace {

struct TypeName {
    const char* name;
    VARTYPE vt;
};
// Read by name when loading and by type when saving, so each name and each type may stand here
// once. VT_ILLEGAL must stay out of the table, because loadTyped() uses it to mean that no name
// matched.
constexpr TypeName kTypes[] = {
    {"VT_EMPTY", VT_EMPTY},
    {"VT_NULL", VT_NULL},
    {"VT_I1", VT_I1},
    {"VT_UI1", VT_UI1},
    {"VT_I2", VT_I2},
    {"VT_UI2", VT_UI2},
    {"VT_I4", VT_I4},
    {"VT_UI4", VT_UI4},
    {"VT_INT", VT_INT},
    {"VT_UINT", VT_UINT},
    {"VT_I8", VT_I8},
    {"VT_UI8", VT_UI8},
    {"VT_R4", VT_R4},
    {"VT_R8", VT_R8},
    {"VT_DATE", VT_DATE},
    {"VT_BOOL", VT_BOOL},
    {"VT_BSTR", VT_BSTR},
    {"VT_ERROR", VT_ERROR},
    {"VT_ARRAY|VT_UI1", VT_ARRAY | VT_UI1},
};

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error("typed JSON: " + what); }

// EVP_EncodeBlock writes four characters for every three bytes begun, plus a closing zero, which
// is the + 1. For 4 bytes the buffer has 4 * 2 + 1 = 9 characters, n is 8, and the resize drops
// the zero.
std::string base64(const std::vector<uint8_t>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(size_t(n));
    return out;
}

std::vector<uint8_t> unbase64(const std::string& text) {
    if (text.size() % 4 != 0) bad("base64 text of a wrong length");
    std::vector<uint8_t> out(text.size() / 4 * 3);
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) bad("malformed base64 text");
    // EVP_DecodeBlock counts the padding as decoded zero bytes, so they are cut off here. "QQ=="
    // decodes to n = 3 with a padding of 2, which leaves the one real byte.
    size_t padding = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i) ++padding;
    out.resize(size_t(n) - padding);
    return out;
}

// VariantChangeType does the range check: 300 for VT_UI1 overflows and ends in bad() instead of
// being cut to a byte.
_variant_t converted(const _variant_t& value, VARTYPE vt) {
    _variant_t out;
    const HRESULT hr = VariantChangeType(&out, &value, 0, vt);
    if (FAILED(hr)) bad("a value does not fit its type");
    return out;
}

_variant_t load(const rapidjson::Value& v);

// The caller must have seen "$vt" in the object, since operator[] of RapidJSON may not be used for
// a missing member. VT_EMPTY and VT_NULL return before "$v" is looked up, because they carry no
// value.
_variant_t loadTyped(const rapidjson::Value& v) {
    const auto& type = v["$vt"];
    if (!type.IsString()) bad("\"$vt\" is not a text");
    const std::string name = type.GetString();
    VARTYPE vt = VT_ILLEGAL;
    for (const auto& t : kTypes)
        if (name == t.name) vt = t.vt;
    if (vt == VT_ILLEGAL) bad("unknown type " + name);
    if (vt == VT_EMPTY) return _variant_t();
    if (vt == VT_NULL) {
        _variant_t out;
        out.vt = VT_NULL;
        return out;
    }
    const auto member = v.FindMember("$v");
    if (member == v.MemberEnd()) bad(name + " without \"$v\"");
    const rapidjson::Value& value = member->value;
    if (vt == (VT_ARRAY | VT_UI1)) {
        if (!value.IsString()) bad("byte array data is not a text");
        return qcom::makeByteArray(unbase64(value.GetString()));
    }
    // An error code is taken as a signed 32-bit number, the way typed() writes it: E_FAIL
    // (0x80004005) stands in the text as -2147467259.
    if (vt == VT_ERROR) {
        if (!value.IsInt()) bad("VT_ERROR value is not an integer");
        return _variant_t(value.GetInt(), VT_ERROR);
    }
    if (value.IsString()) return converted(_variant_t(std::string(value.GetString(), value.GetStringLength())), vt);
    if (value.IsBool()) return converted(_variant_t(value.GetBool()), vt);
    // The signed test comes first, so VT_UI8 is the starting type just for numbers above
    // 9223372036854775807. Either way converted() then brings the number to the type that was
    // named.
    if (value.IsInt64()) return converted(_variant_t(static_cast<long long>(value.GetInt64())), vt);
    if (value.IsUint64()) return converted(_variant_t(static_cast<unsigned long long>(value.GetUint64())), vt);
    if (value.IsDouble()) return converted(_variant_t(value.GetDouble()), vt);
    bad(name + " with a value of the wrong kind");
}

_variant_t load(const rapidjson::Value& v) {
    switch (v.GetType()) {
        case rapidjson::kNullType: {
            _variant_t out;
            out.vt = VT_NULL;
            return out;
        }
        case rapidjson::kFalseType:
            return _variant_t(false);
        case rapidjson::kTrueType:
            return _variant_t(true);
        case rapidjson::kStringType:
            return _variant_t(std::string(v.GetString(), v.GetStringLength()));
        case rapidjson::kNumberType:
            // The narrowest fitting type wins: 7 becomes VT_I4, 3000000000 becomes VT_I8 and
            // 9223372036854775808 becomes VT_UI8. A number written with a fraction, such as 5.0,
            // fails the three integer tests and becomes VT_R8.
            if (v.IsInt()) return _variant_t(v.GetInt(), VT_I4);
            if (v.IsInt64()) return _variant_t(static_cast<long long>(v.GetInt64()));
            if (v.IsUint64()) return _variant_t(static_cast<unsigned long long>(v.GetUint64()));
            return _variant_t(v.GetDouble());
        case rapidjson::kArrayType: {
            IOrvoCollectionPtr collection = newCollection();
            // The collection gets its full size first, so that each SetAt() below meets an
            // existing index.
            collection->SetSize(static_cast<LONG>(v.Size()));
            for (rapidjson::SizeType i = 0; i < v.Size(); ++i) collection->SetAt(static_cast<LONG>(i), load(v[i]));
            return _variant_t(collection);
        }
        case rapidjson::kObjectType: {
            // "$vt" is a reserved name: an object that has it is read as a typed value, whatever
            // else it holds.
            if (v.HasMember("$vt")) return loadTyped(v);
            IOrvoParamsPtr params = newParams();
            for (const auto& m : v.GetObject())
                params->PutItem(std::string(m.name.GetString(), m.name.GetStringLength()), load(m.value));
            return _variant_t(params);
        }
    }
    bad("unknown JSON value");
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Writes one VARIANT tree. open_ holds the containers between the root and the current place, not
// all those seen so far, so a container that is used twice side by side is written out twice.
class Saver {
public:
    explicit Saver(Writer& w) : w_(w) {}

    // The types written plainly here are those that load() gives back unchanged from plain JSON.
    // Everything else, VT_I8 included, goes through typed(), because a small VT_I8 such as 7 would
    // come back as VT_I4.
    void value(const VARIANT& v) {
        switch (v.vt) {
            case VT_NULL:
                w_.Null();
                return;
            case VT_BSTR:
                text(qcom::toUtf8(qcom::bstrText(v.bstrVal)));
                return;
            case VT_I4:
                w_.Int(v.lVal);
                return;
            case VT_BOOL:
                w_.Bool(v.boolVal != 0);
                return;
            case VT_R8:
                w_.Double(v.dblVal);
                return;
            case VT_DISPATCH:
                object(v.pdispVal);
                return;
            default:
                typed(v);
        }
    }

private:
    void text(const std::string& s) { w_.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

    void typed(const VARIANT& v) {
        const char* name = nullptr;
        for (const auto& t : kTypes)
            if (t.vt == v.vt) name = t.name;
        // Raised before the object is begun, for types the table lacks, such as VT_UNKNOWN.
        if (!name) _com_issue_error(DISP_E_BADVARTYPE);
        w_.StartObject();
        w_.Key("$vt");
        w_.String(name);
        if (v.vt != VT_EMPTY) {
            w_.Key("$v");
            switch (v.vt) {
                case VT_I1:
                    // Plain char may be unsigned on some platforms; the cast makes the byte 0xFF
                    // come out as -1 on all of them.
                    w_.Int(static_cast<signed char>(v.cVal));
                    break;
                case VT_UI1:
                    w_.Uint(v.bVal);
                    break;
                case VT_I2:
                    w_.Int(v.iVal);
                    break;
                case VT_UI2:
                    w_.Uint(v.uiVal);
                    break;
                case VT_INT:
                case VT_ERROR:
                    w_.Int(v.intVal);
                    break;
                case VT_UI4:
                case VT_UINT:
                    w_.Uint(v.ulVal);
                    break;
                case VT_I8:
                    w_.Int64(v.llVal);
                    break;
                case VT_UI8:
                    w_.Uint64(v.ullVal);
                    break;
                case VT_R4:
                    w_.Double(v.fltVal);
                    break;
                case VT_DATE:
                    text(dateText(v.date));
                    break;
                case VT_ARRAY | VT_UI1:
                    text(base64(qcom::readByteArray(v)));
                    break;
                default:
                    break;
            }
        }
        w_.EndObject();
    }

    // Gives whole seconds, so a fraction of a second is not kept. The DATE 1.5 becomes "1899-12-31
    // 12:00:00", as day 0 is 1899-12-30.
    static std::string dateText(DATE date) {
        SYSTEMTIME st;
        if (!VariantTimeToSystemTime(date, &st)) _com_issue_error(DISP_E_OVERFLOW);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond);
        return buf;
    }

    void object(IDispatch* object) {
        if (!object || open_.count(object)) {  // a loop is cut where it closes
            w_.Null();
            return;
        }
        open_.insert(object);
        if (IOrvoParamsPtr params{IDispatchPtr(object)}) {
            w_.StartObject();
            IEnumVARIANTPtr names{params->Get_NewEnum()};
            for (;;) {
                // A fresh variant for each round: Next() overwrites its output without freeing it,
                // so a reused one would leak the previous name.
                _variant_t name;
                if (names->Next(1, &name, nullptr) != S_OK) break;
                // The writer takes strings inside an object by turns as member name and value, so
                // text() serves for the key here.
                text(qcom::toUtf8(qcom::bstrText(name.bstrVal)));
                value(params->GetItem(name));
            }
            w_.EndObject();
        } else if (IOrvoCollectionPtr collection{IDispatchPtr(object)}) {
            w_.StartArray();
            const LONG count = collection->GetCount();
            for (LONG i = 0; i < count; ++i) value(collection->GetItem(i));
            w_.EndArray();
        } else {
            w_.Null();
        }
        // Leaving the container takes it off the path again; without this a later sibling that
        // refers to it would be written as null.
        open_.erase(object);
    }

    Writer& w_;
    std::set<IDispatch*> open_;
};

}  // namespace

_variant_t loadTypedJson(const std::string& text) {
    rapidjson::Document doc;
    // Full precision makes reals parse to the nearest double, which a VT_R8 needs to come back
    // with the same bits. Text left over after the value is a parse error too.
    doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str(), text.size());
    if (doc.HasParseError())
        bad(std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " at offset " +
            std::to_string(doc.GetErrorOffset()));
    return load(doc);
}

std::string saveTypedJson(const VARIANT& value) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    Saver(writer).value(value);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace orvoaut
