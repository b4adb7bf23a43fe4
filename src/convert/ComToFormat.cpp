/*
 * Turns COM parameter containers, collections and single VARIANTs into text, the output form being
 * a template parameter. writeValue picks an appender by variant type; an object goes to
 * comToFormatDispatch, which asks whether it is a params object or a collection, and the writers
 * of those two call writeValue again for what they hold. The calls share one FormatOutput, whose
 * text grows as they append. With a stream, the outermost params body empties that text between
 * members, so an offset into it lasts only until such a release, and finish() must follow the
 * conversion to hand over the rest.
 */
#include "convert/ComToFormat.h"

#include <boost/core/demangle.hpp>

#include <cmath>
#include <exception>
#include <optional>
#include <string_view>
#include <typeinfo>

#include "convert/SecretNames.h"
#include "frame/Encoding.h"
#include "platform/com/EnumVariant.h"
#include "platform/com/VariantConvert.h"
#include "trace/Log.h"

namespace bvclient {
namespace {

// The automation component's enumerator behind a container, or null (logged) when it has none.
IEnumVARIANTPtr enumeratorOf(HRESULT newEnumResult, IUnknown* unknown) {
    // Both checks are needed: a call can report success and still hand back no object.
    if (FAILED(newEnumResult) || !unknown) {
        QLOG_TEXT(cctrace::Level::Error) << "Failed to get__NewEnum for testInterface";
        return nullptr;
    }
    // The holder takes a reference of its own, so the caller's pointer stays the caller's to
    // release. Building the enumerator from it queries for IEnumVARIANT.
    const IUnknownPtr holder(unknown);
    IEnumVARIANTPtr enumerator(holder);
    if (!enumerator) {
        QLOG_TEXT(cctrace::Level::Error) << "Failed to QueryInterface for IID_IEnumVARIANT";
    }
    return enumerator;
}

// A BSTR's whole length; a null BSTR is empty. Its text ends at the first NUL: the appenders stop there
// (TextEnd::FirstNul).
std::wstring_view bstrWhole(BSTR text) {
    if (!text) return {};
    return std::wstring_view(text, SysStringLen(text));
}

// The number printed is the whole type with its flag bits, and the array flag is tested before the
// by-reference one. VT_ARRAY | VT_BOOL is 8192 + 11 and gives the VT_ARRAY text with <8203>;
// VT_ARRAY | VT_I4 gives the ARRAY_TYPE text with <8195>; VT_BYREF | VT_I4 gives the VT_BYREF text
// with <16387>.
std::string unknownTypeMarker(VARTYPE vt) {
    const std::string n = std::to_string(vt);
    if (vt & VT_ARRAY) {
        VARTYPE element = vt & ~(VT_ARRAY | VT_BYREF);
        if (element == VT_BOOL || element == VT_I1 || element == VT_UI1) {
            return "UNEXPECTED: VT_ARRAY with variant type: <" + n + "> pointing to no idea what.";
        }
        return "UNEXPECTED: ARRAY_TYPE with id: <" + n + ">";
    }
    if (vt & VT_BYREF) return "UNEXPECTED: VT_BYREF with variant type: <" + n + "> pointing to no idea what.";
    return "UNEXPECTED: UNKNOWN_TYPE with variant type: <" + n + ">";
}

// The marker of a type the table names, or null.
const char* namedTypeMarker(VARTYPE vt) {
    switch (vt) {
        case VT_VARIANT:
            return "UNEXPECTED: VT_VARIANT TYPE";
        case VT_UNKNOWN:
            return "UNEXPECTED: VT_UNKNOWN TYPE (IUnknown*)";
        case VT_PTR:
            return "UNEXPECTED: VT_PTR TYPE";
        case VT_SAFEARRAY:
            return "UNEXPECTED: VT_SAFEARRAY TYPE";
        case VT_CARRAY:
            return "UNEXPECTED: VT_CARRAY TYPE";
        case VT_USERDEFINED:
            return "UNEXPECTED: VT_USERDEFINED TYPE";
        case VT_LPSTR:
            return "UNEXPECTED: VT_LPSTR TYPE";
        case VT_LPWSTR:
            return "UNEXPECTED: VT_LPWSTR TYPE";
        case VT_BLOB:
            return "UNEXPECTED: VT_BLOB TYPE";
        case VT_STREAM:
        case VT_VERSIONED_STREAM:
            return "UNEXPECTED: VT_STREAM/VT_VERSIONED_STREAM TYPE";
        case VT_BLOB_OBJECT:
            return "UNEXPECTED: VT_BLOB_OBJECT TYPE";
        // VT_VECTOR, VT_ARRAY and VT_BYREF are flags and match here only when they stand alone.
        // Combined with an element type they are a different number, reach the default and are
        // left to unknownTypeMarker.
        case VT_VECTOR:
            return "UNEXPECTED: VT_VECTOR TYPE";
        case VT_ARRAY:
            return "UNEXPECTED: VT_ARRAY TYPE";
        case VT_BYREF:
            return "UNEXPECTED: VT_BYREF TYPE";
        default:
            return nullptr;
    }
}

template <class Format>
void appendMarker(std::string& out, std::string_view marker) {
    appendToken(out, Format::stringOpen);
    appendToken(out, marker);
    appendToken(out, Format::stringClose);
}

// Integer is deduced from the VARIANT field passed in, so an unsigned 64-bit value above the
// signed maximum reaches appendInteger unchanged instead of turning negative on the way.
template <class Format, typename Integer>
void appendIntegerValue(std::string& out, Integer value) {
    appendToken(out, Format::integerOpen);
    appendInteger(out, value);
    appendToken(out, Format::integerClose);
}

// Unsigned 32-bit numbers: bare in the forms without type names; in the typed form a string after the
// type name, so that the text stays JSON and the reader can restore the type.
template <class Format>
void appendUnsigned32(std::string& out, uint32_t value) {
    // An empty token tells at compile time that the form writes no type names. The value 7 is then
    // written as an integer; otherwise it becomes the string (UINT_TYPE)7.
    constexpr std::string_view typeName = Format::typeNameToken("(UINT_TYPE)");
    if constexpr (typeName.empty()) {
        appendIntegerValue<Format>(out, value);
    } else {
        appendToken(out, Format::stringOpen);
        appendToken(out, typeName);
        appendInteger(out, value);
        appendToken(out, Format::stringClose);
    }
}

// A real that JSON cannot carry bare (not a number, infinite) is written as a string in the forms that
// write numbers bare; the plist form keeps it in its real element.
template <class Format, typename Real>
void appendRealValue(std::string& out, Real value) {
    // An empty realOpen is what marks a form with bare numbers. In such a form 1.5 takes the real
    // tokens and infinity the string tokens; the same flag must choose both ends, or the opening
    // and closing would not match.
    const bool asString = Format::realOpen.empty() && !std::isfinite(value);
    out += asString ? Format::stringOpen : Format::realOpen;
    appendReal(out, value);
    out += asString ? Format::stringClose : Format::realClose;
}

// The day number is converted before a token is appended, so one that VariantTimeToSystemTime
// rejects leaves just the marker. The form receives both the day number and the fields, because
// the typed form writes the exact number.
template <class Format>
void appendDate(std::string& out, DATE day) {
    QLOG_DEBUG << "Time processing during com to json started.";
    QLOG_DEBUG << "Variant date: <" << day << ">";
    SYSTEMTIME fields{};
    if (!VariantTimeToSystemTime(day, &fields)) {
        appendMarker<Format>(out, "UNEXPECTED: VT_DATE UNKNOWN FORMAT");
        return;
    }
    appendToken(out, Format::dateOpen);
    appendToken(out, Format::typeNameToken("(DATE_TYPE)"));
    Format::appendDateText(out, day, fields);
    appendToken(out, Format::dateClose);
}

template <class Format>
void appendTextValue(std::string& out, BSTR text, bool hidden) {
    appendToken(out, Format::stringOpen);
    appendToken(out, Format::typeNameToken("(STRING_TYPE)"));
    // Taken after the opening token and type name, so the trace shows the value's text alone, as
    // the form escaped it. The view made from it must be used before the next append, which may
    // move the buffer.
    const size_t start = out.size();
    Format::appendText(out, bstrWhole(text), TextEnd::FirstNul);
    QLOG_DEBUG << "Com to format string dump: <" << (hidden ? "<hidden>" : std::string_view(out).substr(start)) << ">";
    appendToken(out, Format::stringClose);
}

// A one-byte value as the character of that code (Latin-1), escaped like any text.
template <class Format>
void appendCharacter(std::string& out, std::string_view typeName, unsigned char byte) {
    const wchar_t character = static_cast<wchar_t>(byte);
    appendToken(out, Format::stringOpen);
    appendToken(out, Format::typeNameToken(typeName));
    Format::appendText(out, std::wstring_view(&character, 1));
    appendToken(out, Format::stringClose);
}

// One VARIANT; `hidden` keeps its texts, nested ones included, out of the trace (values of items named
// like a password).
template <class Format>
void writeValue(const VARIANT& value, FormatOutput& output, unsigned level, bool hidden);

}  // namespace

// The count is compared before it is raised: the first body sees 0 and is outermost, one opened
// inside it sees 1 and is not. Params objects that follow one another in a top-level collection
// are each outermost in turn, since the count is back at 0 between them.
FormatOutput::Body::Body(FormatOutput& output) : output_(output), outermost_(output.openBodies_++ == 0) {}

// Runs during stack unwinding too, so a conversion that ends in an exception still leaves the
// count balanced.
FormatOutput::Body::~Body() { --output_.openBodies_; }

void FormatOutput::releaseCompleted(const Body& body) {
    // Only the outermost body may empty the text. The bodies around a nested one hold offsets into
    // it (bodyStart, lastValueEnd), and clearing it under them would make their later cut-back
    // after an exception land in the wrong place.
    if (!stream_ || !body.outermost_ || text_.size() < kReleaseSize) return;
    stream_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
}

// The text is cleared even when there is no stream, so a caller that wants text() as its result
// must take it before calling this.
void FormatOutput::finish() {
    if (stream_ && !text_.empty()) stream_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
}

std::vector<_variant_t> paramsItemNames(IOrvoParams* params) {
    std::vector<_variant_t> names;
    if (!params) {
        QLOG_TEXT(cctrace::Level::Error) << "object == NULL!";
        return names;
    }
    IUnknownPtr unknown;
    HRESULT hr = params->raw_NewEnum(&unknown);
    IEnumVARIANTPtr enumerator = enumeratorOf(hr, unknown);
    if (!enumerator) return names;
    _variant_t name;
    ULONG fetched = 0;
    // S_OK and a count of one are both required, so the end of the enumeration and a failed call
    // stop the loop alike; the names read until then are returned.
    while (enumerator->Next(1, &name, &fetched) == S_OK && fetched == 1) {
        if (name.vt == VT_BSTR) {
            names.push_back(std::move(name));
        } else {
            QLOG_TEXT(cctrace::Level::Error) << "Value of current variant is unknown since it's type is not string.";
        }
        // Next() writes over its output without freeing what was there, so a skipped value must be
        // released here before the next round.
        name.Clear();
    }
    return names;
}

// Named rather than anonymous: the member function templates below capture these types in lambdas.
namespace inplace {

// The items of a container that reads them in place (IOrvoParamsItems), or none when it does not.
class InPlaceItems final : public IOrvoItemVisitor {
public:
    // Neither the name nor the value is copied: both point at what the container passed to item(),
    // so the list is usable only while the container lives and is not changed.
    struct Item {
        std::wstring_view name;
        const VARIANT* value;
    };

    // False when `params` offers no reading in place; raises std::bad_alloc.
    bool read(IOrvoParams* params) {
        // A false result sends comToFormatParams to the route by names, and whatever items_
        // collected by then is ignored.
        const IOrvoParamsItemsPtr items(params);
        if (!items || items->raw_VisitItems(*this) != S_OK) return false;
        if (lostMemory_) throw std::bad_alloc();
        return true;
    }
    const std::vector<Item>& items() const { return items_; }

private:
    // Being noexcept, this may not let an exception out through the component that calls it. A
    // failed push_back is recorded in lostMemory_ instead, and read() raises std::bad_alloc once
    // the visit has returned.
    bool item(const wchar_t* name, std::size_t length, const VARIANT& value) noexcept override {
        try {
            items_.push_back(Item{std::wstring_view(name, length), &value});
            return true;
        } catch (...) {
            lostMemory_ = true;
            return false;
        }
    }

    std::vector<Item> items_;
    bool lostMemory_ = false;
};

// The members of a params body: `nameAt(i)` is the whole name of member i, `valueAt(i)` its value, read just
// before it is written.
template <class Format, class NameAt, class ValueAt>
void writeMembers(FormatOutput& output, const FormatOutput::Body& body, std::size_t count, unsigned level, bool hidden,
                  std::optional<size_t>& lastValueEnd, NameAt nameAt, ValueAt valueAt) {
    std::string& out = output.text();
    for (size_t i = 0; i < count; ++i) {
        // Fetched before the indent and key are appended, so a failing GetItem leaves no key
        // without a value. In the route by names the call returns a temporary, which this
        // reference keeps alive until the member is written.
        const auto& value = valueAt(i);
        const std::wstring_view name = nameAt(i);
        Format::indent(out, level);
        appendToken(out, Format::keyOpen);
        Format::appendName(out, name, TextEnd::FirstNul);
        appendToken(out, Format::keyClose);
        // `hidden` matters only to the Debug trace, so the name is not examined when that level is
        // off. It is cut at its first NUL as appendName cuts it, so the name tested is the name
        // written.
        const bool memberHidden = hidden || (cctrace::detail::admits(static_cast<int>(cctrace::Level::Debug)) &&
                                             isSecretName(name.substr(0, name.find(L'\0'))));
        writeValue<Format>(value, output, level, memberHidden);
        output.releaseCompleted(body);
        // Recorded after the release and before the separator. If the release emptied the text
        // this is 0, and a later failure cuts back to 0, dropping the separator while the value
        // itself is already in the stream.
        lastValueEnd = out.size();
        if (i + 1 < count) appendToken(out, Format::separator);
        appendToken(out, Format::newline);
    }
}

}  // namespace inplace

// Tries to read the items in place and otherwise goes by name, feeding the same writeMembers
// either way. Both routes run inside the try block, so a std::bad_alloc from reading also ends
// just this body, and the container around it still gets its closing token.
template <class Format>
void ComToFormat<Format>::comToFormatParams(FormatOutput& output, IOrvoParams* params, unsigned level, bool hidden) {
    std::string& out = output.text();
    if (!params) {
        QLOG_TEXT(cctrace::Level::Error) << "Object == NULL!";
        return;
    }
    const FormatOutput::Body body(output);
    // The cut-back point when no member was completed. It is still valid then, because this body
    // releases text only after a complete member.
    const size_t bodyStart = out.size();
    std::optional<size_t> lastValueEnd;  // where the last complete member's value ends
    try {
        // A container that lets its items be read in place spares a copy of every name and value.
        inplace::InPlaceItems inPlace;
        if (inPlace.read(params)) {
            const auto& items = inPlace.items();
            inplace::writeMembers<Format>(
                output, body, items.size(), level, hidden, lastValueEnd, [&](size_t i) { return items[i].name; },
                [&](size_t i) -> const VARIANT& { return *items[i].value; });
        } else {
            // The names are all gathered first, then each value is fetched as its turn comes, so
            // one copied value is held at a time.
            const std::vector<_variant_t> names = paramsItemNames(params);
            inplace::writeMembers<Format>(
                output, body, names.size(), level, hidden, lastValueEnd,
                [&](size_t i) { return bstrWhole(names[i].bstrVal); },
                [&](size_t i) { return params->GetItem(names[i]); });
        }
    } catch (const std::exception& e) {
        QLOG_TEXT(cctrace::Level::Error) << "Unknown exception: " << boost::core::demangle(typeid(e).name()) << ": "
                                         << e.what();
        // Keep the members written in full and end the body after the last of them, without its separator.
        out.resize(lastValueEnd.value_or(bodyStart));
        // The cut removed the newline that follows each member, so it is put back. If a and b are
        // complete and c fails, the text is cut right after b's value, which drops b's separator
        // and the start of c, and then the line is ended.
        if (lastValueEnd) appendToken(out, Format::newline);
    }
}

template <class Format>
void ComToFormat<Format>::comToFormatCollection(IOrvoCollection* collection, FormatOutput& output, unsigned level,
                                                bool hidden) {
    std::string& out = output.text();
    // Unlike a missing params object, which is logged and skipped, a null collection stops the
    // conversion.
    if (!collection) _com_issue_error(E_POINTER);
    const LONG count = collection->GetCount();
    IUnknownPtr unknown = collection->Get_NewEnum();
    // Get_NewEnum returns the pointer and no HRESULT, so S_OK is passed and the null check
    // decides. Without an enumerator no items are written, and comToFormatDispatch still closes
    // the array.
    IEnumVARIANTPtr enumerator = enumeratorOf(S_OK, unknown);
    if (!enumerator) return;
    _variant_t item;
    for (LONG i = 0; i < count; ++i) {
        ULONG fetched = 0;
        // S_FALSE also passes SUCCEEDED, so the fetched count is what proves that an item arrived.
        if (SUCCEEDED(enumerator->Next(1, &item, &fetched)) && fetched == 1) {
            // With the array's own token at level 1, `level` is 2 here and a plain item is
            // indented to 3. An item that is itself a container starts a new line and puts its
            // opening token at 2.
            Format::indent(out, level + 1);
            writeValue<Format>(item, output, level, hidden);
            if (i + 1 < count) {
                appendToken(out, Format::separator);
                appendToken(out, Format::newline);
            }
        }
        appendToken(out, Format::newline);
        item.Clear();
    }
}

template <class Format>
void ComToFormat<Format>::comToFormatDispatch(IDispatch* disp, FormatOutput& output, unsigned level, bool hidden) {
    std::string& out = output.text();
    if (!disp) {
        QLOG_TEXT(cctrace::Level::Error) << "IDispatch* disp == NULL!";
        appendMarker<Format>(out, "NULL_TYPE");
        return;
    }
    // The container's own line: its opening token, its items one level in, its closing token.
    const auto appendContainer = [&](std::string_view open, std::string_view close, auto&& items) {
        // Nothing is caught in this helper: an exception that leaves items() skips the closing
        // token, and the text appended so far stays.
        appendToken(out, Format::newline);
        Format::indent(out, level);
        appendToken(out, open);
        appendToken(out, Format::newline);
        items();
        Format::indent(out, level);
        appendToken(out, close);
    };
    IDispatchPtr object(disp);
    // Params is asked for first, so an object offering both interfaces is written as a params
    // object.
    if (IOrvoParamsPtr params(object); params) {
        appendContainer(Format::objectOpen, Format::objectClose,
                        [&] { comToFormatParams(output, params, level + 1, hidden); });
        return;
    }
    if (IOrvoCollectionPtr collection(object); collection) {
        appendContainer(Format::arrayOpen, Format::arrayClose,
                        [&] { comToFormatCollection(collection, output, level + 1, hidden); });
        return;
    }
    QLOG_TEXT(cctrace::Level::Error) << "Fatal error: Unknown GUID found: it's neither params nor collection.";
    appendMarker<Format>(out, "UNEXPECTED: VT_DISPATCH TYPE (neither params nor collection)");
}

// Reads value.parray without looking at the type, so the caller must have checked for VT_ARRAY |
// VT_UI1, as writeValue does. The element count of the first dimension serves as the byte count
// because each element is one byte.
template <class Format>
void ComToFormat<Format>::comToFormatBinary(const VARIANT& value, FormatOutput& output) {
    std::string& out = output.text();
    SAFEARRAY* array = value.parray;
    void* data = nullptr;
    const bool locked = array && SUCCEEDED(SafeArrayAccessData(array, &data));
    const ULONG count = array && !array->rgsabound.empty() ? array->rgsabound[0].cElements : 0;
    if (!locked || count == 0 || !data) {
        appendMarker<Format>(out, "UNEXPECTED: VT_ARRAY with VT_UI1 error: SafeArrayAccessData failed.");
    } else {
        appendToken(out, Format::dataOpen);
        appendToken(out, Format::typeNameToken("(BINARY_TYPE)"));
        out += base64Encode(static_cast<const unsigned char*>(data), count);
        appendToken(out, Format::dataClose);
    }
    // Tied to the lock and not to the outcome: an array that was locked but is empty gets the
    // marker and must still be unlocked.
    if (locked) SafeArrayUnaccessData(array);
}

template <class Format>
void ComToFormat<Format>::comToFormatValue(const VARIANT& value, FormatOutput& output, unsigned level) {
    // Starts with nothing hidden; writeMembers turns hiding on below any member whose name calls
    // for it.
    writeValue<Format>(value, output, level, false);
}

namespace {

// Declared near the top and defined here because it and the ComToFormat members call each other.
// The switch compares the whole type, flags included, so a by-reference number such as VT_BYREF |
// VT_I4 does not match VT_I4 and ends as a marker.
template <class Format>
void writeValue(const VARIANT& value, FormatOutput& output, unsigned level, bool hidden) {
    using Family = ComToFormat<Format>;
    std::string& out = output.text();
    switch (value.vt) {
        case VT_EMPTY:
        // Empty and null give the same text, so the output does not tell them apart.
        case VT_NULL:
            appendMarker<Format>(out, "NULL_TYPE");
            return;
        case VT_I2:
            appendIntegerValue<Format>(out, value.iVal);
            return;
        case VT_I4:
            appendIntegerValue<Format>(out, value.lVal);
            return;
        case VT_INT:
            appendIntegerValue<Format>(out, value.intVal);
            return;
        case VT_UI2:
            appendIntegerValue<Format>(out, value.uiVal);
            return;
        case VT_UI4:
            appendUnsigned32<Format>(out, value.ulVal);
            return;
        case VT_UINT:
            appendUnsigned32<Format>(out, value.uintVal);
            return;
        case VT_I8:
            appendIntegerValue<Format>(out, value.llVal);
            return;
        case VT_UI8:
            appendIntegerValue<Format>(out, value.ullVal);
            return;
        case VT_R4:
            appendRealValue<Format>(out, value.fltVal);
            return;
        case VT_R8:
            appendRealValue<Format>(out, value.dblVal);
            return;
        case VT_DATE:
            appendDate<Format>(out, value.date);
            return;
        case VT_BSTR:
            appendTextValue<Format>(out, value.bstrVal, hidden);
            return;
        case VT_DISPATCH:
            Family::comToFormatDispatch(value.pdispVal, output, level, hidden);
            return;
        case VT_BOOL:
            // Tests for nonzero rather than for VARIANT_TRUE, which is -1, so a component that
            // stores 1 is also read as true.
            out += value.boolVal != 0 ? Format::trueToken : Format::falseToken;
            return;
        case VT_I1:
            // The cast keeps the code in 0 to 255: a char of -23 becomes 233, while widening it
            // directly could extend the sign and give another character.
            appendCharacter<Format>(out, "(CHAR_TYPE)", static_cast<unsigned char>(value.cVal));
            return;
        case VT_UI1:
            appendCharacter<Format>(out, "(UCHAR_TYPE)", value.bVal);
            return;
        case VT_ARRAY | VT_UI1:
            Family::comToFormatBinary(value, output);
            return;
        default:
            break;
    }
    // The exact names are tried first, since unknownTypeMarker has an answer for every number and
    // would hide them.
    if (const char* marker = namedTypeMarker(value.vt)) {
        appendMarker<Format>(out, marker);
    } else {
        appendMarker<Format>(out, unknownTypeMarker(value.vt));
    }
}

}  // namespace

// These match the extern template lines in the header. The member bodies are visible only here, so
// a new form needs a line in both places or its users will not link.
template struct ComToFormat<CompactJSONFormat>;
template struct ComToFormat<IndentedJSONFormat>;
template struct ComToFormat<TypedJSONFormat>;
template struct ComToFormat<PlistFormat>;

}  // namespace bvclient
