#pragma once
// JSON texts of a request turned into the containers that the gateway sends to the server. A text that
// does not parse, or whose root is not the expected kind, is the request's fault: nothing is sent.

#include <string>

#include "orvoaut/api/IOrvoCollection.h"
#include "orvoaut/api/IOrvoParams.h"

namespace gateway {

// What an empty text stands for.
enum class EmptyJson { Refused, EmptyContainer };

// A new container holding the members of the text's JSON object. cgictl::Error::InvalidRequestError
// (its message naming `what`) for text that does not parse, holds a value the reader refuses, or whose
// root is no object; an empty text gives an empty container when `empty` allows it.
IOrvoParamsPtr paramsFromRequestJson(const std::string& utf8, const char* what, EmptyJson empty = EmptyJson::Refused);
// The same for a JSON array and a new collection.
IOrvoCollectionPtr collectionFromRequestJson(const std::string& utf8, const char* what,
                                             EmptyJson empty = EmptyJson::Refused);

}  // namespace gateway
