#pragma once
// Parameter containers and collections of the automation component written as text: compact,
// indented and typed JSON, and plist XML.
//
// Each entry appends exactly one document to the caller's stream and nothing else. Texts: a double quote
// is written as "&quot;" (the reader turns it back); the JSON forms escape backslashes and control
// characters, the plist form "&", "<" and ">", and characters that XML cannot carry become U+FFFD.
// Dates are Unix seconds of their local-time fields in the compact and indented forms, exact day
// numbers in the typed form, ISO text of their own fields in the plist form. A failing component call raises its
// _com_error; what was written before it stays in the stream. Thread-compatible: the objects belong to the caller's
// thread; the entries keep no state.

#include <ostream>
#include <string>

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"
#include "orvoaut/api/IOrvoSettingsStorage.h"

namespace bvclient {

// "{" members "}" without blanks or line breaks; "{}" for an empty or missing container.
// `hideTexts` keeps every text out of the Debug dump lines (texts of items named like a password always are).
void parametersToJSON(std::ostream& out, IOrvoParams* params, bool hideTexts = false);

// "[" items "]" without blanks or line breaks; a null collection raises _com_error(E_POINTER).
void collectionToJSON(std::ostream& out, IOrvoCollection* collection);

// "\n{\n" members, two blanks per level, one per line, "}\n\n". `hideTexts` as parametersToJSON's.
void parametersToIndentedJSON(std::ostream& out, IOrvoParams* params, bool hideTexts = false);

// The indented layout with type names that the JSON-to-COM reader restores: "(STRING_TYPE)",
// "(DATE_TYPE)", "(CHAR_TYPE)", "(UCHAR_TYPE)", "(UINT_TYPE)", "(BINARY_TYPE)" inside the strings.
// `hideTexts` keeps every text out of the Debug dump lines (texts of items named like a password always are).
void parametersToTypedJSON(std::ostream& out, IOrvoParams* params, bool hideTexts = false);

// The typed document as a string, ending after a single line feed.
std::string parametersToTypedJSONString(IOrvoParams* params);

// The property-list 1.0 document: XML head, "<dict>" members "</dict>", "</plist>".
void parametersToPlist(std::ostream& out, IOrvoParams* params, bool hideTexts = false);

// The storage's sections with their contents: [{"<section>":{members}},...], "[]" without sections. The contents'
// texts stay out of the Debug dump lines (settings hold profile secrets).
// Built apart and appended at the end, so a failing component call appends nothing. A null storage
// raises _com_error(E_POINTER); a section descriptor whose items are not all texts raises the JSON
// library's std::runtime_error.
void sectionDescriptorsToJSON(std::ostream& out, IOrvoSettingsStorage* storage);

}  // namespace bvclient
