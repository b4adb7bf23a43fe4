/*
 * Turns JSON text into COM variants. convertText parses the text and hands the root to
 * convertValue or, for the collection calls, to processArray; from there the functions recurse,
 * objects becoming OrvoParams containers, arrays OrvoCollection containers and the rest plain
 * variants. A string may carry a type prefix, which processText strips and obeys. Three settings
 * travel down the recursion: `level` only indents the trace, `prefixes` switches the type prefixes
 * on, and `hidden` marks values below a secret name. The free functions at the end choose between
 * the plain and the traced instantiation.
 */
#include "convert/BVComFromStrings.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cctool/Utf8.h"
#include "convert/DateConversion.h"
#include "convert/SecretNames.h"
#include "convert/TraceSteps.h"
#include "convert/Utf8Text.h"
#include "frame/Encoding.h"
#include "frame/Error.h"
#include "frame/TextConversion.h"
#include "frame/TimeText.h"
#include "frame/Timer.h"
#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "trace/Log.h"

namespace bvclient {
namespace {

// Compared exactly, capitals and brackets included. No prefix is the beginning of another, so the
// order of the tests in processText does not affect which one matches. A new prefix must also
// start with '(' or processText will not look for it.
constexpr std::string_view kStringPrefix = "(STRING_TYPE)";
constexpr std::string_view kDatePrefix = "(DATE_TYPE)";
constexpr std::string_view kBinaryPrefix = "(BINARY_TYPE)";
constexpr std::string_view kUintPrefix = "(UINT_TYPE)";
constexpr std::string_view kCharPrefix = "(CHAR_TYPE)";
constexpr std::string_view kUcharPrefix = "(UCHAR_TYPE)";

// substr cuts at the end of a shorter text, which then simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// 17 significant digits bring back the same double when read again, at the price of texts such as
// 0.10000000000000001 for 0.1; 2.0 becomes "2". The longest result, with sign and three-digit
// exponent, has 24 characters and fits the buffer.
std::string realText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The value must be an integer. Only numbers above 9223372036854775807 take the unsigned branch.
std::string integerText(const JsonValue& value) {
    return value.IsInt64() ? std::to_string(value.GetInt64()) : std::to_string(value.GetUint64());
}

std::wstring wideOf(std::string_view utf8) { return toWide(std::string(utf8)); }

// The details a request error takes from a COM error.
cgictl::Error::ComErrorDetails detailsOf(const _com_error& error) {
    cgictl::Error::ComErrorDetails details;
    details.hresult = error.Error();
    details.errorMessage = error.ErrorMessage();
    details.description = error.Description().wstr();
    return details;
}

// Creates a container by ProgID in the component's creation pattern: logged, timed, and a failure
// raised as InternalServerError naming the expression.
template <class I>
_com_ptr_t<I> createContainer(const wchar_t* progId, const char* expression) {
    QLOG_DEBUG << "COM Interface: " << expression;
    Timer timer(expression);
    _com_ptr_t<I> object;
    const HRESULT hr = object.CreateInstance(progId);
    if (FAILED(hr)) {
        QLOG_DEBUG << "Failed hr.";
        // The helper reports by throwing a _com_error, which is caught at once so that its code
        // and texts travel on in the InternalServerError. The return below is therefore reached
        // only with a created object.
        try {
            _com_issue_errorex(hr, nullptr, I::iid);
        } catch (const _com_error& error) {
            BOOST_THROW_EXCEPTION(cgictl::Error::InternalServerError(detailsOf(error))
                                  << cgictl::Error::errinfo_ComExpression(expression));
        }
    }
    return object;
}

// Makes a one-dimensional array of bytes whose lower bound is 1, not 0: three bytes have the
// indices 1 to 3. Empty input gives an array with no elements and skips the copying.
_variant_t byteArray(const std::string& bytes) {
    QLOG_DEBUG << "B64 to byte seq size: " << bytes.size() << ", content: <hidden>";
    QLOG_DEBUG << "Calling SafeArrayCreateVector...";
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 1, static_cast<ULONG>(bytes.size()));
    if (!array) _com_issue_error(E_OUTOFMEMORY);
    if (!bytes.empty()) {
        void* data = nullptr;
        QLOG_DEBUG << "Calling SafeArrayAccessData...";
        const HRESULT hr = SafeArrayAccessData(array, &data);
        if (FAILED(hr)) {
            // Nothing owns the array yet, so it has to be destroyed here before the throw.
            SafeArrayDestroy(array);
            _com_issue_error(hr);
        }
        QLOG_DEBUG << "Copying data from bytes seq to variant";
        std::memcpy(data, bytes.data(), bytes.size());
        QLOG_DEBUG << "Calling SafeArrayUnaccessData...";
        SafeArrayUnaccessData(array);
    }
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = array;
    QLOG_DEBUG << "Returning constructed variant.";
    // With false the variant takes over the array instead of copying it and frees it later, so the
    // array must not be destroyed here.
    return _variant_t(value, false);
}

// A decimal that fits 32 bits unsigned, digits only.
bool readUnsigned(std::string_view digits, uint32_t& out) {
    // Signs, blanks and empty text are refused before the conversion. from_chars then reports
    // overflow: 4294967295 is read, 4294967296 gives false.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return result.ec == std::errc() && result.ptr == digits.data() + digits.size();
}

// The one character of a "(CHAR_TYPE)" / "(UCHAR_TYPE)" text, when it is one code below 256.
bool readCharacter(std::string_view rest, unsigned char& out) {
    char32_t character = 0;
    // The six characters of this entity count as one quotation mark.
    if (rest == "&quot;") {
        character = '"';
    } else if (!singleCodePoint(rest, character) || character >= 0x100) {
        return false;
    }
    out = static_cast<unsigned char>(character);
    return true;
}

// Puts the member into a container that takes values over instead of copying them; false (nothing done) when it
// does not take them now.
bool takeItem(IOrvoParamsItems* items, std::string_view name, std::wstring& wideName, _variant_t& value) {
    // `wideName` is a buffer lent by the caller, so that one string can serve all members of an
    // object.
    if (!items) return false;
    cctool::wideFromUtf8(name, wideName);
    const HRESULT hr = items->raw_TakeItem(wideName.data(), wideName.size(), &value);
    // E_NOTIMPL is itself a failure code, so it must be tested before FAILED; it sends the caller
    // to PutItem, while other failures throw.
    if (hr == E_NOTIMPL) return false;
    if (FAILED(hr)) _com_issue_error(hr);
    return true;
}

}  // namespace

// Two blanks per level: level 3 indents by six, and a negative level counts as 0.
void traceIndented(int level, const std::string& text) {
    QLOG_DEBUG << std::string(2 * static_cast<size_t>(level > 0 ? level : 0), ' ') << text;
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::processText(const JsonValue& value, int level, bool prefixes,
                                                               bool hidden) {
    const std::string_view text(value.GetString(), value.GetStringLength());
    const std::string_view shown = hidden ? std::string_view("<hidden>") : text;
    TRACE_STEP(level, "Processing string <", shown, ">");
    // Without prefixes even a text like "(DATE_TYPE)5" stays an ordinary string.
    if (!prefixes) return bstrFromUtf8WithQuotes(text);
    // Every type name starts with '(': most texts need no look for one.
    if (!text.empty() && text.front() == '(') {
        // This prefix also protects a text that looks typed: "(STRING_TYPE)(DATE_TYPE)5" gives the
        // string "(DATE_TYPE)5", since the rest is not examined again.
        if (startsWith(text, kStringPrefix)) {
            TRACE_STEP(level, "Found STRING_TYPE prefix.");
            return bstrFromUtf8WithQuotes(text.substr(kStringPrefix.size()));
        }
        if (startsWith(text, kDatePrefix)) {
            TRACE_STEP(level, "Found DATE_TYPE prefix.");
            const std::string rest(text.substr(kDatePrefix.size()));
            // A date-time text, else a day number.
            int64_t seconds = 0;
            if (parseTimeText(rest, &seconds)) {
                TRACE_STEP(level, "After convertation got date: <", std::to_string(seconds), ">");
                // DATE is a plain double, so VT_DATE has to be named; otherwise the variant would
                // hold an ordinary real number.
                return _variant_t(wholeDayFromUnixSeconds(seconds), VT_DATE);
            }
            const DATE day = parseDayNumber(rest);
            TRACE_STEP(level, "Got raw date: <", rest, ">, ", shown);
            return _variant_t(day, VT_DATE);
        }
        if (startsWith(text, kBinaryPrefix)) {
            TRACE_STEP(level, "Found BINARY_TYPE prefix.");
            const std::string rest(text.substr(kBinaryPrefix.size()));
            QLOG_DEBUG << "Received array prefix during json->com transformation: <" << rest.size() << " characters>";
            return byteArray(base64Decode(rest));
        }
        uint32_t number = 0;
        // From here on a prefix counts only when its rest can be read. "(UINT_TYPE)7" becomes the
        // number 7, but "(UINT_TYPE)-1" passes the remaining tests and ends as a string with its
        // prefix still in place.
        if (startsWith(text, kUintPrefix) && readUnsigned(text.substr(kUintPrefix.size()), number)) {
            return _variant_t(number, VT_UI4);
        }
        unsigned char byte = 0;
        if (startsWith(text, kCharPrefix) && readCharacter(text.substr(kCharPrefix.size()), byte)) {
            // Codes from 128 up turn negative: U+00E9 is 233 and is stored as -23, whereas
            // "(UCHAR_TYPE)" keeps 233.
            return _variant_t(static_cast<signed char>(byte));
        }
        if (startsWith(text, kUcharPrefix) && readCharacter(text.substr(kUcharPrefix.size()), byte)) {
            return _variant_t(byte);
        }
    }
    TRACE_STEP(level, "Processed value: string: ", shown);
    return bstrFromUtf8WithQuotes(text);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::processValue(const JsonValue& value, int level, bool prefixes,
                                                                int mode) {
    return convertValue(value, level, prefixes, mode, false);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::convertValue(const JsonValue& value, int level, bool prefixes,
                                                                int mode, bool hidden) {
    // The cast applies to numbers and booleans at this level only. `mode` is not handed to
    // processObject or processArray, so nested containers decide for themselves.
    const bool cast = mode == kTextCastMode;
    switch (jsonTypeOf(value)) {
        case JsonType::Object:
            return processObject(value, level + 1, prefixes, hidden);
        case JsonType::Array:
            return processArray(value, level + 1, prefixes, hidden);
        case JsonType::Bool: {
            const bool flag = value.GetBool();
            TRACE_STEP(level, "Processed value: bool: ", flag ? "1" : "0");
            // The text is "1" or "0", not "true" or "false".
            if (cast) return _variant_t(flag ? L"1" : L"0");
            return _variant_t(flag);
        }
        case JsonType::Int: {
            TRACE_STEP(level, "Processed value: int: ", integerText(value));
            if (cast) return _variant_t(integerText(value));
            // The narrowest fitting type is chosen: 5 becomes a 32-bit VT_INT, 3000000000 a signed
            // 64-bit value, and 18446744073709551615 an unsigned one.
            if (value.IsInt()) return _variant_t(static_cast<int32_t>(value.GetInt()), VT_INT);
            if (value.IsInt64()) return _variant_t(static_cast<long long>(value.GetInt64()));
            return _variant_t(static_cast<unsigned long long>(value.GetUint64()));
        }
        case JsonType::Real: {
            TRACE_STEP(level, "Processed value: double: ", realText(value.GetDouble()));
            if (cast) return _variant_t(realText(value.GetDouble()));
            return _variant_t(value.GetDouble());
        }
        case JsonType::Null:
            TRACE_STEP(level, "Processed value: null.");
            // A JSON null arrives as this string, in either mode, and not as an empty or VT_NULL
            // variant.
            return _variant_t(L"NULL_TYPE");
        case JsonType::String:
            break;
    }
    return processText(value, level, prefixes, hidden);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::processObject(const JsonValue& value, int level, bool prefixes,
                                                                 bool hidden) {
    const JsonValue& object = checkedObject(value);
    TRACE_STEP(level, "Processing json object with ", std::to_string(object.MemberCount()), " fields.");
    IOrvoParamsPtr params =
        createContainer<IOrvoParams>(L"orvoaut.OrvoParams", "subObject.CreateInstance(\"orvoaut.OrvoParams\")");

    // A pass of its own finds "_type" first, because it may stand after members that it governs.
    // With several of them, one "string" is enough, and no later one switches the cast off again.
    bool castToText = false;
    for (const auto& member : object.GetObject()) {
        if (std::string_view(member.name.GetString(), member.name.GetStringLength()) != "_type") continue;
        const std::string_view type = jsonStringView(member.value);
        TRACE_STEP(level + 1, "Found _type cpecified for explicit input json parameters casting for com construction.");
        if (type == "string") {
            TRACE_STEP(level + 1, "It says we need explicit cast to string.");
            castToText = true;
        }
    }

    // The container takes the values over when it can, which spares a copy of every name and value.
    const IOrvoParamsItemsPtr taking(params);
    std::wstring wideName;
    // "_type" is not skipped here, so it is stored in the container like the other members.
    for (const auto& member : object.GetObject()) {
        const std::string_view name(member.name.GetString(), member.name.GetStringLength());
        TRACE_STEP(level + 1, "Processing field with name ", name, "...");
        // Under the cast, {"_type": "string", "a": 5, "TQPRSS_Mnd": 5} stores "a" as the text "5"
        // and TQPRSS_Mnd as the number 5.
        const int mode = castToText && name != "TQPRSS_Mnd" ? kTextCastMode : kPlainMode;
        // The mark is inherited: once a name counts as secret, everything nested below it is
        // converted with `hidden` set. The name is looked up only in the traced instantiation,
        // which spares the plain one a wide copy per member.
        const bool memberHidden = hidden || (Traced != 0 && isSecretName(wideOf(name)));
        _variant_t converted = convertValue(member.value, level + 2, prefixes, mode, memberHidden);
        // `taking` is null when the container lacks that interface; takeItem then returns false
        // with `converted` untouched, and PutItem stores it. After a true result the value belongs
        // to the container and must not be used here.
        if (!takeItem(taking, name, wideName, converted)) params->PutItem(bstrFromUtf8(name), converted);
        TRACE_STEP(level + 1, "Processed field with name ", name, ".");
    }
    // The variant holds its own reference, so the container outlives the local pointer.
    return _variant_t(params);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::processArray(const JsonValue& value, int level, bool prefixes,
                                                                bool hidden) {
    // convertValue sends only arrays here, but the collection calls pass the root of the text,
    // which can be of another type.
    const JsonValue& array = checkedArray(value);
    TRACE_STEP(level, "Processing json array with ", std::to_string(array.Size()), " elements.");
    IOrvoCollectionPtr collection = createContainer<IOrvoCollection>(
        L"orvoaut.OrvoCollection", "arrayObject.CreateInstance(\"orvoaut.OrvoCollection\")");
    // The size is set before the loop because SetAt fills existing places, counted from 0. An
    // empty array gives a collection of size 0.
    collection->SetSize(static_cast<LONG>(array.Size()));
    TRACE_STEP(level, "Array have been created.");
    for (rapidjson::SizeType i = 0; i < array.Size(); ++i) {
        TRACE_STEP(level, "Processing ", std::to_string(i), "th element...");
        // Elements start in plain mode, so a "_type" in the surrounding object does not turn the
        // numbers of its arrays into text.
        collection->SetAt(static_cast<LONG>(i), convertValue(array[i], level + 2, prefixes, kPlainMode, hidden));
    }
    return _variant_t(collection);
}

template <int Reserved, int Traced>
template <typename Text>
_variant_t ComFromStringCreator<Reserved, Traced>::convertText(Text text, bool collection) {
    // The values visited below live in this document, so it must stay until the conversion has
    // returned.
    JsonDocument document;
    try {
        parseJson(text, document);
    } catch (const JsonParseError&) {
        TRACE_STEP(0, "Extracting json object from string have failed.");
        // Rethrown as it is; the catch exists only for the trace line.
        throw;
    }
    TRACE_STEP(0, "Processing json value.");
    // The root goes to processArray directly, so text whose root is not an array cannot come back
    // as a plain value.
    if (collection) return processArray(document, 0, true);
    return processValue(document, 0, true, kPlainMode);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::getCom(std::wstring_view text) {
    return convertText(text, false);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::getCom(std::string_view utf8) {
    return convertText(utf8, false);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::getCollectionCom(std::wstring_view text) {
    return convertText(text, true);
}

template <int Reserved, int Traced>
_variant_t ComFromStringCreator<Reserved, Traced>::getCollectionCom(std::string_view utf8) {
    return convertText(utf8, true);
}

// The member bodies are defined in this source file, so other sources can link only against the
// instantiations listed here; another pair of arguments needs its own line.
template class ComFromStringCreator<0, 0>;
template class ComFromStringCreator<0, 1>;

_variant_t comFromString(const std::string& utf8) { return ComFromStringCreator<0, 0>::getCom(std::string_view(utf8)); }

_variant_t collectionFromString(const std::string& utf8) {
    return ComFromStringCreator<0, 0>::getCollectionCom(std::string_view(utf8));
}

// Converts by the same steps as comFromString; the second argument affects tracing and the marking
// of secret names, not the resulting variant.
_variant_t comFromStringTraced(const std::string& utf8) {
    return ComFromStringCreator<0, 1>::getCom(std::string_view(utf8));
}

}  // namespace bvclient
