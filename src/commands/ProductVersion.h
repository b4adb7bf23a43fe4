#pragma once

namespace cgictl {

// The product version the session commands pass to the console commands as "version" and
// answer to "getProductVersion".
constexpr char kProductVersion[] = "10.0.144";

}  // namespace cgictl
