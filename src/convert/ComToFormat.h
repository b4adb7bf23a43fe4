#pragma once
// The COM-to-text writer family: one set of algorithms over parameter containers, collections and
// VARIANTs, instantiated once per output form (OutputFormats.h). The entries in BVComToJSON.h are what
// callers use; the family is public for the entries of other conversions.
//
// Every function appends to `out` and keeps no state. Failures of the automation component
// (a failed GetItem, GetCount or enumerator call of a collection) travel as _com_error; what was
// appended before stays in `out`. Values of unexpected types are written as "UNEXPECTED: ..." marker
// strings and never stop a conversion. Thread-compatible: the objects passed belong to the caller's thread.

#include <ostream>
#include <string>
#include <vector>

#include "convert/OutputFormats.h"
#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "platform/com/VariantT.h"

namespace bvclient {

// The container's item names (VT_BSTR VARIANTs) in its enumeration order. A missing container or
// enumerator is logged at Error level and gives no names; names that are not texts are logged and skipped.
std::vector<_variant_t> paramsItemNames(IOrvoParams* params);

// Where the family appends: the UTF-8 text under construction and, for the entries that write to a
// stream, that stream. Members of the outermost params body are handed to the stream as they complete,
// so a large document never sits in memory whole; nested bodies stay in the text until their outermost
// member is complete. One conversion at a time.
class FormatOutput {
public:
    // Without a stream everything stays in text().
    explicit FormatOutput(std::ostream* stream = nullptr) : stream_(stream) {
        // Room for one release and the member that crosses it, so the text seldom has to grow.
        if (stream_) text_.reserve(2 * kReleaseSize);
    }
    FormatOutput(const FormatOutput&) = delete;
    FormatOutput& operator=(const FormatOutput&) = delete;

    std::string& text() { return text_; }

    // A params body being written; the first one opened is the outermost.
    class Body {
    public:
        explicit Body(FormatOutput& output);
        ~Body();
        Body(const Body&) = delete;
        Body& operator=(const Body&) = delete;

    private:
        friend class FormatOutput;
        FormatOutput& output_;
        bool outermost_;
    };

    // Called after a complete member of `body`: when that body is the outermost one and the text has grown
    // large, the text goes to the stream and text() starts empty.
    void releaseCompleted(const Body& body);
    // Hands whatever text remains to the stream (nothing without one).
    void finish();

private:
    static constexpr size_t kReleaseSize = 64 * 1024;
    std::string text_;
    std::ostream* stream_;
    int openBodies_ = 0;
};

template <class Format>
struct ComToFormat {
    // The members of a params object at `level`, one per line in the forms with line breaks. A missing
    // object is logged and writes nothing. A standard exception ends this body only: it is logged, the
    // members written before it stay and the body is left well-formed. The texts of members named like a
    // password, and with `hidden` all texts, nested ones included, stay out of the trace.
    static void comToFormatParams(FormatOutput& out, IOrvoParams* params, unsigned level, bool hidden = false);

    // The items of a collection, each indented one level deeper than `level`, separated by a blank line
    // in the forms with line breaks. A null collection raises _com_error(E_POINTER).
    static void comToFormatCollection(IOrvoCollection* collection, FormatOutput& out, unsigned level,
                                      bool hidden = false);

    // One VARIANT.
    static void comToFormatValue(const VARIANT& value, FormatOutput& out, unsigned level);

    // A nested params object or collection starting on a new line at `level`. A null pointer writes the
    // "NULL_TYPE" string, an object of neither interface a marker string; both are logged at Error level.
    static void comToFormatDispatch(IDispatch* disp, FormatOutput& out, unsigned level, bool hidden = false);

    // A VT_ARRAY|VT_UI1 value as base64 data; an array that cannot be read or holds no byte gives a marker.
    static void comToFormatBinary(const VARIANT& value, FormatOutput& out);
};

extern template struct ComToFormat<CompactJSONFormat>;
extern template struct ComToFormat<IndentedJSONFormat>;
extern template struct ComToFormat<TypedJSONFormat>;
extern template struct ComToFormat<PlistFormat>;

}  // namespace bvclient
