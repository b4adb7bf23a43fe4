#pragma once
// The COM-to-text writer family: one set of algorithms over parameter containers, collections and
// VARIANTs, instantiated once per output form (OutputFormats.h). The entries in BVComToJSON.h are what
// callers use; the family is public for the entries of other conversions.
//
// Every function appends to `out` (UTF-8) and keeps no state. Failures of the automation component
// (a failed GetItem, GetCount or enumerator call of a collection) travel as _com_error; what was
// appended before stays in `out`. Values of unexpected types are written as "UNEXPECTED: ..." marker
// strings and never stop a conversion. Thread-compatible: the objects passed belong to the caller's thread.

#include <string>
#include <vector>

#include "convert/OutputFormats.h"
#include "orvoaut/IOrvoCollection.h"
#include "orvoaut/IOrvoParams.h"
#include "platform/com/VariantT.h"

namespace bvclient {

// The container's item names (VT_BSTR VARIANTs) in its enumeration order. A missing container or
// enumerator is logged at Error level and gives no names; names that are not texts are logged and skipped.
std::vector<_variant_t> paramsItemNames(IOrvoParams* params);

template <class Format>
struct ComToFormat {
  // The members of a params object at `level`, one per line in the forms with line breaks. A missing
  // object is logged and writes nothing. A standard exception ends this body only: it is logged, the
  // members written before it stay and the body is left well-formed.
  static void comToFormatParams(std::string& out, IOrvoParams* params, unsigned level);

  // The items of a collection, each indented one level deeper than `level`, separated by a blank line
  // in the forms with line breaks. A null collection raises _com_error(E_POINTER).
  static void comToFormatCollection(IOrvoCollection* collection, std::string& out, unsigned level);

  // One VARIANT.
  static void comToFormatValue(const VARIANT& value, std::string& out, unsigned level);

  // A nested params object or collection starting on a new line at `level`. A null pointer writes the
  // "NULL_TYPE" string, an object of neither interface a marker string; both are logged at Error level.
  static void comToFormatDispatch(IDispatch* disp, std::string& out, unsigned level);

  // A VT_ARRAY|VT_UI1 value as base64 data; an array that cannot be read or holds no byte gives a marker.
  static void comToFormatBinary(const VARIANT& value, std::string& out);
};

extern template struct ComToFormat<CompactJSONFormat>;
extern template struct ComToFormat<IndentedJSONFormat>;
extern template struct ComToFormat<TypedJSONFormat>;
extern template struct ComToFormat<PlistFormat>;

}  // namespace bvclient
