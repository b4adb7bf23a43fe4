#pragma once
// Reading the typed-JSON seed files of the data folder (internal to the stand-in's loaders). Every
// reader throws std::runtime_error naming `where` and the problem.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "orvoaut/server/ServerData.h"

namespace orvoaut {
namespace model {

// The members of a typed-JSON object, in order.
using Items = std::vector<std::pair<std::wstring, _variant_t>>;

Items itemsOf(const _variant_t& value, const std::string& where);
// The items of an array; an absent member (VT_EMPTY) gives none.
std::vector<_variant_t> listOf(const _variant_t& value, const std::string& where);
// The member's value, VT_EMPTY when absent.
_variant_t member(const Items& items, const wchar_t* name);
LONG longOf(const _variant_t& value, const std::string& where);
std::wstring textOf(const _variant_t& value, const std::string& where);
// A record of the schema from an object; "$age:<attribute>" members as ServerData.h describes.
RecordPtr recordOf(const _variant_t& value, const Schema& schema, int64_t nowSeconds, const std::string& where);
// The parsed seed file of the data folder.
_variant_t loadSeed(const std::string& file);

}  // namespace model
}  // namespace orvoaut
