/*
 * Turns 16 random bytes into text two digits at a time, high half first, so byte 0x3F gives "3F";
 * newUniqueId is a second name for the same call.
 */
#include "frame/UniqueId.h"

#include <openssl/rand.h>

#include <stdexcept>

std::string makeUniqueId(const std::string& /*seed*/) {
    unsigned char bits[16];
    if (RAND_bytes(bits, sizeof bits) != 1) {
        throw std::runtime_error("can't get random bytes for a unique id");
    }
    static const char digits[] = "0123456789ABCDEF";
    std::string id;
    id.reserve(2 * sizeof bits);
    for (unsigned char byte : bits) {
        id += digits[byte >> 4];
        id += digits[byte & 0x0F];
    }
    return id;
}

std::string newUniqueId(const std::string& seed) { return makeUniqueId(seed); }
