/*
 * Decides whether a peer may connect by comparing its address as plain text with each entry of a
 * separated list, scanning the list in place.
 */
#include "fastcgi_transport/WebServerAddrs.h"

#include <cstring>
#include <string_view>

namespace cgictl {

namespace {
bool isSeparator(char c) { return c == ' ' || c == ',' || c == ';' || c == ':' || c == '\t'; }
}  // namespace

bool isWebServerAddrOk(const char* list, const char* peerAddress) {
    if (list == nullptr) {
        return true;
    }
    const std::string_view peer(peerAddress);
    const std::string_view all(list);
    std::string_view::size_type pos = 0;
    while (pos < all.size()) {
        while (pos < all.size() && isSeparator(all[pos])) {
            ++pos;
        }
        std::string_view::size_type end = pos;
        while (end < all.size() && !isSeparator(all[end])) {
            ++end;
        }
        // end equals pos only after trailing separators. A list that is empty or all separators
        // therefore admits nobody, unlike a null one.
        if (end > pos && all.substr(pos, end - pos) == peer) {
            return true;
        }
        pos = end;
    }
    return false;
}

}  // namespace cgictl
