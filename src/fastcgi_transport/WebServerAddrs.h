#pragma once

namespace cgictl {

// Whether a peer may connect, given the FCGI_WEB_SERVER_ADDRS list (null: no list, every
// peer may). The list holds IPv4 addresses separated by blanks, tabs, ",", ";" or ":";
// the peer is admitted when any entry equals its dotted-decimal text.
bool isWebServerAddrOk(const char* list, const char* peerAddress);

}  // namespace cgictl
