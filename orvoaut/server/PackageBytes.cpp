#include <algorithm>
#include <array>
#include <cstring>

#include "orvoaut/server/ServerBehaviour.h"

namespace orvoaut {

void fillPackageBytes(LONG execId, int64_t position, uint8_t* out, size_t n) {
    // packageByte is (p * 131) mod 256, which repeats every 256 positions, XOR a value that changes
    // every 512: copy the repeating part, then XOR each 512-byte block with its value, a word at a time.
    static const std::array<uint8_t, 768> pattern = [] {
        std::array<uint8_t, 768> bytes{};
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131u);
        return bytes;
    }();
    auto p = static_cast<uint64_t>(position);
    while (n > 0) {
        const size_t length = std::min<uint64_t>(n, ((p >> 9) + 1) * 512 - p);
        std::memcpy(out, pattern.data() + (p & 255), length);
        const uint8_t mask = static_cast<uint8_t>((p >> 9) ^ (static_cast<uint64_t>(execId) * 157u));
        const uint64_t wide = 0x0101010101010101ull * mask;
        size_t i = 0;
        for (; i + 8 <= length; i += 8) {
            uint64_t word;
            std::memcpy(&word, out + i, 8);
            word ^= wide;
            std::memcpy(out + i, &word, 8);
        }
        for (; i < length; ++i) out[i] ^= mask;
        out += length;
        p += length;
        n -= length;
    }
}

}  // namespace orvoaut
