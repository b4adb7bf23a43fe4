#pragma once
// JSON texts that the gateway writes into a command's buffers, embedded in the command's answer.

#include "records/BVJson.h"

#include <string>

// The first complete JSON value of the UTF-8 text (whatever follows it is ignored), copied into
// `allocator`; null when the text is empty, is not JSON or is not valid UTF-8.
bvjson::Value parseJsonText(const std::string& utf8, bvjson::Allocator& allocator);
