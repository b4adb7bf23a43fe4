#pragma once
// What the harnesses share: the check of a property that must hold beyond "no crash", and the bytes of
// the fuzzer's input as text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillon_fuzz {

// Ends the run as a finding when `holds` is false: libFuzzer keeps the input that broke it.
inline void mustHold(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property does not hold: %s\n", property);
    std::abort();
}

inline std::string textOf(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace quillon_fuzz
