#pragma once

#include <string>

namespace gateway {

// The connection address of an administration server: "address[/vServerName]:port", the virtual server's name
// left out when empty.
std::wstring serverAddress(const std::string& address, const std::string& vServerName, const std::string& port);

}  // namespace gateway
