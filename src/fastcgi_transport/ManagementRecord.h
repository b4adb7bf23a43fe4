#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cgictl {

// What the transport answers to a management record (request id 0), which never reaches the kit: an
// FCGI_GET_VALUES is answered with FCGI_GET_VALUES_RESULT naming each variable it knows once (FCGI_MAX_CONNS,
// FCGI_MAX_REQS, FCGI_MPXS_CONNS; others are left out, so the answer stays small whatever was asked), any other
// type with FCGI_UNKNOWN_TYPE. nullopt for a GET_VALUES whose pairs run past its content: the connection is to be
// closed. `content`: the record's content, without its head and padding. Pure code.
std::optional<std::string> answerManagementRecord(std::uint8_t type, std::string_view content);

}  // namespace cgictl
