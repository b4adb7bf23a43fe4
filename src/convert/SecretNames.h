#pragma once
// Item names whose values stay out of the trace: any name containing "password" in any case.

#include <string_view>

namespace bvclient {

inline bool isSecretName(std::wstring_view name) {
    static constexpr std::wstring_view kSecret = L"password";
    for (size_t i = 0; i + kSecret.size() <= name.size(); ++i) {
        size_t j = 0;
        while (j < kSecret.size() && (name[i + j] | 0x20) == kSecret[j]) ++j;
        if (j == kSecret.size()) return true;
    }
    return false;
}

}  // namespace bvclient
