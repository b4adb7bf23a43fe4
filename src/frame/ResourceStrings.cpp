/*
 * Looks up fixed display names by number in a small constant table; getResourceString is the
 * by-value form of loadResourceString and raises the same error.
 */
#include "frame/ResourceStrings.h"

#include <stdexcept>

namespace {

struct ResourceString {
    unsigned id;
    const wchar_t* text;
};

const ResourceString kStringTable[] = {
    {101, L"Send report for Corvane Brivane Web Console"},
    {102, L"Report for Corvane Brivane Web Console"},
    {103, L"Deployment task for Corvane Brivane Web Console"},
    {104, L"Export to PDF for Corvane Brivane Web Console"},
};

}  // namespace

void loadResourceString(unsigned id, std::wstring& out) {
    // The scan returns at the first match; for an unknown id it runs through and raises, leaving
    // `out` as it was.
    for (const ResourceString& entry : kStringTable) {
        if (entry.id == id) {
            out = entry.text;
            return;
        }
    }
    throw std::runtime_error("no string resource with ID=" + std::to_string(id));
}

std::wstring getResourceString(unsigned id) {
    std::wstring out;
    loadResourceString(id, out);
    return out;
}
