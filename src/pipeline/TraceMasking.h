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

// The answer of `action` as the trace may show it, by the action's row (ActionTable): "<BINARY DATA>" for
// image and file answers, "<hidden>" for answers holding recovery codes, enrollment-package passwords or
// policy and profile contents with their Wi-Fi, VPN and mail passwords, else maskSessionCookie(answer).
std::string traceableAnswer(const std::string& action, const std::string& answer);

}  // namespace cgictl
