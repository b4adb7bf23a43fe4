// The JSON-to-COM reader over UTF-8 text, as any value and as a collection. Beyond no crash: only the
// reader's documented errors, texts nested beyond the cap refused, what is read round-trips through the
// typed writer, the collection form reads an array as the general form does, and every container made
// is released.

#include <string>

#include "JsonToComCheck.h"
#include "convert/BVComFromStrings.h"

using namespace quillon_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvoaut::registerClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = textOf(data, size);
    const int depth = nestingDepth(text);
    {
        const auto typed = typedOrRefused([&] { return bvclient::comFromString(text); }, depth);
        const auto typedCollection = typedOrRefused([&] { return bvclient::collectionFromString(text); }, depth);
        if (typedCollection) mustHold(typedCollection == typed, "the collection form reads as the general form");
        if (typed) checkTypedRoundTrip(*typed, depth);
    }
    checkNoLiveContainers();
    return 0;
}
