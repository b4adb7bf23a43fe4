/*
 * Splits the listen text at its last colon and accepts it only with a valid port and a local host.
 * The port is judged before the host, so a text wrong in both reports NoPort.
 */
#include "frame/ListenAddress.h"

#include <netinet/in.h>

namespace cgictl {

ListenAddress parseListenAddress(const std::string& text) {
    ListenAddress result;
    const std::string::size_type colon = text.rfind(':');
    if (colon == std::string::npos) {
        return result;
    }
    const std::string portText = text.substr(colon + 1);
    // At most five digits keeps stoul from overflowing; 65536 to 99999 still get through to the
    // range check below.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
        return result;
    }
    const unsigned long port = std::stoul(portText);
    if (port == 0 || port > 65535) {
        return result;
    }
    const std::string host = text.substr(0, colon);
    if (!host.empty() && host != "localhost") {
        result.status = ListenAddress::Status::HostRefused;
        return result;
    }
    result.status = ListenAddress::Status::Ok;
    result.port = static_cast<std::uint16_t>(port);
    result.address = INADDR_LOOPBACK;
    return result;
}

}  // namespace cgictl
