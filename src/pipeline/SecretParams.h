#pragma once

#include <string>

namespace cgictl {

// Whether the values of request parameter `name` are secrets that never reach the trace: any name
// containing "password" (any case), the authorization header, the session id, and the settings and
// configuration profiles of the policy editor ("PROFILE_DATA", "settings", "fileContent").
bool isSecretParameter(const std::string& name);

// `value` itself, or "<hidden>" when `name` is a secret parameter; for trace lines.
std::string traceableValue(const std::string& name, const std::string& value);

}  // namespace cgictl
