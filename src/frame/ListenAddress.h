#pragma once

#include <cstdint>
#include <string>

namespace cgictl {

// The `Listen` text "host:port" as the transport binds it.
struct ListenAddress {
    enum class Status {
        Ok,
        NoPort,       // no ":", nothing after it, not decimal, 0 or above 65535
        HostRefused,  // a host other than "localhost" (or none)
    };
    Status status = Status::NoPort;
    std::uint16_t port = 0;
    // The IPv4 address to bind, in host order: only ever the loopback address.
    std::uint32_t address = 0;
};

// Parses the listen text. Only the local host may be named ("localhost:9000" or ":9000"):
// the listener is bound to 127.0.0.1, never to every interface.
ListenAddress parseListenAddress(const std::string& text);

}  // namespace cgictl
