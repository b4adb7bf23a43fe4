// The writers read the stand-in's containers in place; the bytes must be those of reading them through
// GetItem, which containers of other makers still take.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ComFixtures.h"
#include "convert/BVComToJSON.h"
#include "platform/com/ComObject.h"
#include "tests/support/TraceCapture.h"

namespace {

using namespace bvclient_test;

// A stand-in container seen through IOrvoParams alone, nested containers likewise: no reading in place.
class GetItemOnly : public qcom::ComObject<IOrvoParams> {
public:
    explicit GetItemOnly(IOrvoParamsPtr inner) : inner_(std::move(inner)) {}
    // Returns the wrapper as a plain IOrvoParams pointer, which is how the writers receive it.
    static IOrvoParamsPtr wrap(IOrvoParamsPtr inner) {
        auto made = qcom::makeObject<GetItemOnly>(std::move(inner));
        return IOrvoParamsPtr(static_cast<IOrvoParams*>(made.GetInterfacePtr()));
    }
    // Replaces a nested container by a wrapper around it, so the nested one is also read through
    // GetItem. A dispatch value that does not offer IOrvoParams is handed on as it is, and
    // containers held inside it stay unwrapped.
    HRESULT raw_GetItem(const VARIANT& name, VARIANT* value) override {
        const HRESULT hr = inner_->raw_GetItem(name, value);
        if (SUCCEEDED(hr) && value->vt == VT_DISPATCH)
            if (IOrvoParamsPtr nested(value->pdispVal); nested) {
                // The wrapper is made before the variant is cleared, and nested holds its own
                // reference, so the inner object survives the clearing. VariantClear also resets
                // the type, which is why vt is set afterwards. Detach passes the wrapper's
                // reference to the variant, whose owner then releases it.
                IOrvoParamsPtr wrapped = wrap(nested);
                VariantClear(value);
                value->vt = VT_DISPATCH;
                value->pdispVal = wrapped.Detach();
            }
        return hr;
    }
    HRESULT raw_PutItem(const VARIANT&, const VARIANT&) override { return E_NOTIMPL; }
    HRESULT raw_Clone(IOrvoParams**) override { return E_NOTIMPL; }
    // Enumeration comes straight from the inner container, so both ways of reading meet the items
    // in the same order.
    HRESULT raw_NewEnum(IUnknown** out) override { return inner_->raw_NewEnum(out); }

private:
    IOrvoParamsPtr inner_;
};

// The writer is a template argument, so each instance has the same simple signature and can be
// passed to compare below. The default for hideTexts is lost when it is passed as a function
// pointer, hence the explicit argument there.
template <void (*Write)(std::ostream&, IOrvoParams*, bool)>
std::string written(IOrvoParams* params, bool hideTexts = false) {
    std::ostringstream out;
    Write(out, params, hideTexts);
    return out.str();
}

class InPlaceWriter : public ComTest {};

TEST_F(InPlaceWriter, WritesTheBytesOfTheGetItemWay) {
    // The explicit length keeps the character after the NUL; a string built from the bare literal
    // would end at "a".
    const std::wstring nulInName(L"a\0b", 3);
    const std::wstring nulInText(L"x\0y", 3);
    // The cases aim at places where a direct reader could differ: escapes, surrogate pairs, empty
    // names, and a nested container followed by further items. The smallest int is spelled
    // -2147483647 - 1 because 2147483648 does not fit an int.
    struct Case {
        const char* what;
        IOrvoParamsPtr params;
    } cases[] = {
        {"empty", makeParams()},
        {"empty name and text", makeParams({{L"", L""}, {L"e", _variant_t(L"")}})},
        {"escapes", makeParams({{L"q\"b\\s/", L"\"quoted\" \\ / \b\f\n\r\t \x01\x1f\x7f"}, {L"<&>", L"<a & b>"}})},
        {"beyond ASCII", makeParams({{L"ü", L"Ünïcødé 東京 \u2028\u00ad\ufeff"}, {L"k", L"é"}})},
        {"beyond the BMP", makeParams({{L"\U0001F600", L"\U0001F600 𝔘𝔫𝔦 \U0010FFFF"}, {L"z", L"a\U0001F600\"b"}})},
        {"NUL inside", makeParams({{nulInName, _variant_t(nulInText.c_str())}, {L"t", L"v"}})},
        {"scalars", makeParams({{L"i", 7},
                                {L"neg", -2147483647 - 1},
                                {L"r", 0.1 + 1.0 / 3},
                                {L"b", true},
                                {L"f", false},
                                {L"d", dateValue(kJan15At1030)},
                                {L"bytes", bytesValue({0, 1, 254, 255})},
                                {L"none", _variant_t()}})},
        {"secret", makeParams({{L"Password", L"s3cret"}, {L"userPassword", L"x"}})},
        {"nested", makeParams({{L"o", makeParams({{L"a", 1}, {L"in", makeParams({{L"deep", L"\U0001F600"}})}})},
                               {L"empty", makeParams()},
                               {L"list", makeCollection({1, L"two", makeParams({{L"x", L"y"}}), makeCollection({})})},
                               {L"last", L"end"}})},
    };
    // At Debug the texts written go to dump lines too (a secret's hidden): those lines must match as well.
    quillon_test::TraceCapture trace;
    // Runs one writer over the nine cases, with texts shown and hidden, and compares both the
    // output and the trace lines. With the four writers below that makes 72 pairs.
    const auto compare = [&](const char* what, auto write) {
        for (bool hide : {false, true}) {
            for (const Case& c : cases) {
                // Clearing before each write keeps the two sets of lines apart; the first set is
                // copied out before the second clearing.
                trace.clear();
                const std::string inPlace = write(c.params.GetInterfacePtr(), hide);
                const std::vector<std::string> inPlaceLines = trace.texts();
                trace.clear();
                // The temporary wrapper lives to the end of the whole expression, so the raw
                // pointer stays valid during the write.
                EXPECT_EQ(inPlace, write(GetItemOnly::wrap(c.params).GetInterfacePtr(), hide))
                    << what << ": " << c.what;
                EXPECT_EQ(inPlaceLines, trace.texts()) << what << ": " << c.what;
            }
        }
    };
    compare("compact", written<bvclient::parametersToJSON>);
    compare("indented", written<bvclient::parametersToIndentedJSON>);
    compare("typed", written<bvclient::parametersToTypedJSON>);
    compare("plist", written<bvclient::parametersToPlist>);
}

}  // namespace
