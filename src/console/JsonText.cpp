/*
 * Parses into a local document and copies the value into the caller's allocator, because the
 * document's memory ends with the function.
 */
#include "console/JsonText.h"

bvjson::Value parseJsonText(const std::string& utf8, bvjson::Allocator& allocator) {
    constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseValidateEncodingFlag;
    bvjson::Document parsed;
    parsed.Parse<kFlags, rapidjson::UTF8<>>(utf8.data(), utf8.size());
    if (parsed.HasParseError()) return bvjson::Value();
    return bvjson::Value(parsed, allocator);
}
