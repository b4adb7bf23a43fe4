#pragma once
// The stand-in's typed JSON: parameter containers written so that VARIANT types survive a round trip.
//
// A JSON object is a parameter container (members in order), an array a collection, a string VT_BSTR,
// true/false VT_BOOL, an integer VT_I4 (VT_I8 when it does not fit), a real VT_R8, null VT_NULL. Any other
// type is an object {"$vt": "<type>", "$v": <value>} with <type> one of VT_EMPTY, VT_I1, VT_UI1, VT_I2,
// VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8, VT_UI8, VT_R4, VT_R8, VT_DATE ($v "YYYY-MM-DD HH:MM:SS"),
// VT_BOOL, VT_BSTR, VT_ERROR, VT_ARRAY|VT_UI1 ($v base64).

#include <string>

#include "orvoaut/api/IOrvoParams.h"

namespace orvoaut {
// Parses typed JSON text (UTF-8) into a VARIANT: containers come back as VT_DISPATCH.
// Throws std::runtime_error naming the problem for text that is not typed JSON.
_variant_t loadTypedJson(const std::string& text);
// Writes a VARIANT (usually a container) as typed JSON; a loop of containers is cut at the second visit
// (written as null). Throws _com_error when a container call fails.
std::string saveTypedJson(const VARIANT& value);
}  // namespace orvoaut
