/*
 * Joins the parts of a server address: srv, v1 and 80 give srv/v1:80, and an empty vServerName
 * gives srv:80.
 */
#include "gateway/ServerAddress.h"

#include "frame/TextConversion.h"

namespace gateway {

std::wstring serverAddress(const std::string& address, const std::string& vServerName, const std::string& port) {
    std::wstring text = toWide(address);
    if (!vServerName.empty()) text += L"/" + toWide(vServerName);
    return text + L":" + toWide(port);
}

}  // namespace gateway
