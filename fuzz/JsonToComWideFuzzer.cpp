// The JSON-to-COM reader over wide text. The input's bytes become wide characters as UTF-8 would, but
// without its limits (surrogates, values above U+10FFFF and lone bytes pass through as characters), so the
// wide parser meets every character a wide caller can hand it. Beyond the checks of the UTF-8 harness: a
// wide text that is exactly a valid UTF-8 input reads as that input does.

#include <string>

#include "JsonToComCheck.h"
#include "convert/BVComFromStrings.h"
#include "platform/com/Bstr.h"

using namespace quillon_fuzz;

namespace {

// Lead byte patterns of one to six bytes, continuation bytes not checked; any other byte stands for itself.
std::wstring looselyDecoded(const std::string& bytes) {
    std::wstring out;
    for (size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        int extra = lead >= 0xFC ? 5 : lead >= 0xF8 ? 4 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        if (i + static_cast<size_t>(extra) >= bytes.size()) extra = 0;
        uint32_t c = extra == 0 ? lead : lead & (0x3Fu >> extra);
        for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3Fu);
        out += static_cast<wchar_t>(c);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

bool isScalarValue(wchar_t c) {
    const auto value = static_cast<uint32_t>(c);
    return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvoaut::registerClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = textOf(data, size);
    const std::wstring text = looselyDecoded(bytes);
    const int depth = nestingDepth(text);
    {
        using Reader = bvclient::ComFromStringCreator<0, 0>;
        const auto typed = typedOrRefused([&] { return Reader::getCom(std::wstring_view(text)); }, depth);
        const auto typedCollection =
            typedOrRefused([&] { return Reader::getCollectionCom(std::wstring_view(text)); }, depth);
        if (typedCollection) mustHold(typedCollection == typed, "the collection form reads as the general form");
        if (typed) checkTypedRoundTrip(*typed, depth);

        bool valid = true;
        for (const wchar_t c : text) valid = valid && isScalarValue(c);
        if (valid && qcom::toUtf8(text) == bytes) {
            const auto typedUtf8 = typedOrRefused([&] { return bvclient::comFromString(bytes); }, depth);
            mustHold(typedUtf8 == typed, "a wide text reads as its UTF-8 form");
        }
    }
    checkNoLiveContainers();
    return 0;
}
