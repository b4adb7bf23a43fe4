#pragma once
// JSON text to the automation component's containers.
//
// A JSON object becomes a new "orvoaut.OrvoParams" container (one item per member, in document order; a
// repeated name is put again and the container keeps its own rule), an array a new
// "orvoaut.OrvoCollection", true/false VT_BOOL, an integer VT_INT (VT_I8, or VT_UI8 above the signed
// range, when it does not fit 32 bits), a real VT_R8, null the text "NULL_TYPE". Texts become VT_BSTR with
// every "&quot;" turned back into a double quote, unless they begin with a type name:
//   "(STRING_TYPE)x"  the text x after the name ("&quot;" decoded as everywhere)
//   "(DATE_TYPE)t"    VT_DATE: t a date-time text "YYYY-MM-DD HH:MM:SS" (whole day, fields as UTC), or a
//                     day number (a 32-bit integer, or an exact real as the typed writer writes it)
//   "(BINARY_TYPE)b"  VT_ARRAY|VT_UI1 of the base64 bytes b (lower bound 1)
//   "(UINT_TYPE)n"    VT_UI4 of the decimal n
//   "(CHAR_TYPE)c", "(UCHAR_TYPE)c"  VT_I1 / VT_UI1 of the one character c (code below 256)
// Only the first matching name applies; a text that does not fit its name stays a text, prefix included,
// except a date that is neither a date-time text nor a number, which raises std::invalid_argument
// (std::out_of_range for an integer beyond 32 bits).
//
// Errors: text that does not parse raises JsonParseError (a std::runtime_error); a failed container
// creation raises cgictl::Error::InternalServerError with the creation's expression; a failed put raises
// the _com_error; the JSON library's type errors are std::runtime_error. Objects made so far are released.
// No shared state: any number of conversions may run at once, each creating its objects on its thread.

#include <string>
#include <string_view>

#include "convert/JsonValue.h"
#include "platform/com/VariantT.h"

namespace bvclient {

// The conversion modes of processValue.
inline constexpr int kPlainMode = 6;
// Booleans, integers and reals become their text ("1"/"0", decimal, 17 significant digits).
inline constexpr int kTextCastMode = 2;

// `Traced` 1 writes a Debug trace line for every step, indented by depth (values of items named like a
// password shown as "<hidden>"); 0 is silent.
template <int Reserved, int Traced>
class ComFromStringCreator {
public:
    // The root value converted (any JSON value; an object gives VT_DISPATCH holding a params container).
    static _variant_t getCom(std::wstring_view text);
    static _variant_t getCom(std::string_view utf8);
    // The root must be an array (else std::runtime_error "value type is <n> not 1"): VT_DISPATCH holding a
    // collection.
    static _variant_t getCollectionCom(std::wstring_view text);
    static _variant_t getCollectionCom(std::string_view utf8);

    // A params container of the object's members. A member "_type" must be a text; when any says "string",
    // the object's own scalar members other than TQPRSS_Mnd are converted in the text-cast mode.
    // `hidden` keeps every text inside out of the trace lines (the value of an item named like a password).
    static _variant_t processObject(const JsonValue& value, int level, bool prefixes, bool hidden = false);
    static _variant_t processArray(const JsonValue& value, int level, bool prefixes, bool hidden = false);
    // `mode` is kPlainMode or kTextCastMode; `prefixes` enables the type names in texts.
    static _variant_t processValue(const JsonValue& value, int level, bool prefixes, int mode);

private:
    // `hidden` keeps its texts, nested ones included, out of the trace lines.
    static _variant_t convertValue(const JsonValue& value, int level, bool prefixes, int mode, bool hidden);
    static _variant_t processText(const JsonValue& value, int level, bool prefixes, bool hidden);
    // Parses the text (wide or UTF-8) and converts its root: as the items of an array when `collection`.
    template <typename Text>
    static _variant_t convertText(Text text, bool collection);
};

extern template class ComFromStringCreator<0, 0>;
extern template class ComFromStringCreator<0, 1>;

// ComFromStringCreator<0,0>::getCom of UTF-8 text: what callers use for settings JSON.
_variant_t comFromString(const std::string& utf8);
// ComFromStringCreator<0,0>::getCollectionCom of UTF-8 text.
_variant_t collectionFromString(const std::string& utf8);
// ComFromStringCreator<0,1>::getCom of UTF-8 text.
_variant_t comFromStringTraced(const std::string& utf8);

// Debug line (with the source prefix): two blanks per level, then the text.
void traceIndented(int level, const std::string& text);

}  // namespace bvclient
