#pragma once

#include <string>

namespace cgictl {

struct CGI;

// The request parameters for the trace: a line end, then per name (in the record's order)
// "name:" followed by each value and a line end. Secrets are written as ": <password>" (every
// name containing "password" in any case) or ": <hidden>" (the authorization header and the
// session id) without their values. Leaves the record unchanged.
std::string dumpRequestParameters(const CGI& request);

// `text` with the value of every "Set-Cookie: SID=" replaced by "<hidden>", for tracing answers.
std::string maskSessionCookie(const std::string& text);

// Whether the answers of `action` may hold secrets (policy profile contents: Wi-Fi, VPN and mail
// passwords, certificates), so that the answer traces show "<hidden>" in their place.
bool isSecretAnswer(const std::string& action);

}  // namespace cgictl
