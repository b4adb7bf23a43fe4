// The typed form is written to be read back: every type it writes comes back as the same VARIANT,
// except where the form names no type (integer and real widths, empty values).

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "ComFixtures.h"
#include "convert/BVComFromStrings.h"
#include "convert/BVComToJSON.h"
#include "frame/TextConversion.h"
#include "tests/support/TimeZoneGuard.h"

namespace bvclient {
namespace {

using namespace bvclient_test;
using quillon_test::kBerlinZone;
using quillon_test::kUtcZone;
using quillon_test::TimeZoneGuard;

// The value put into the container and the value expected back are separate, because the typed
// form does not keep each VARIANT type apart.
struct RoundTrip {
    const wchar_t* name;
    _variant_t written;
    _variant_t read;
};

// Writes the container in typed form and reads that text through the wide-text entry, so both
// directions run in a single call.
_variant_t readBack(IOrvoParams* params) {
    std::ostringstream typed;
    parametersToTypedJSON(typed, params);
    return ComFromStringCreator<0, 1>::getCom(toWide(typed.str()));
}

// A failed ASSERT returns from this helper only, so the caller goes on to the next value and one
// run can report several mismatches.
void expectSame(const _variant_t& actual, const _variant_t& expected, const std::wstring& name) {
    ASSERT_EQ(actual.vt, expected.vt) << toUtf8(name);
    if (actual.vt == (VT_ARRAY | VT_UI1)) {
        // Byte arrays are compared by content, since the two VARIANTs hold different arrays.
        EXPECT_EQ(qcom::readByteArray(actual), qcom::readByteArray(expected)) << toUtf8(name);
    } else if (actual.vt == VT_R8 || actual.vt == VT_DATE) {
        EXPECT_EQ(actual.dblVal, expected.dblVal) << toUtf8(name);  // bit-exact, not approximately
    } else {
        EXPECT_TRUE(actual == expected) << toUtf8(name);
    }
}

std::vector<RoundTrip> everyType() {
    // The text mixes characters that need escaping with a type name that must stay plain text. It
    // has no literal &quot;, because the reader would turn that into a quotation mark.
    std::wstring hostile = L"q\"uote back\\slash &amp; <tag> \u00e9\U0001F600 (DATE_TYPE)x";
    // Adds the control characters from 1 to 31. NUL is left out because the written text of a BSTR
    // ends there.
    for (wchar_t c = 1; c < 0x20; ++c) hostile += c;
    // Covers the values that must return with both type and content unchanged.
    const auto same = [](const wchar_t* name, _variant_t value) { return RoundTrip{name, value, value}; };
    // The entries with two values show what the form gives up. Small integers of other widths come
    // back as int, VT_UINT comes back as VT_UI4, and an empty value comes back as the text
    // NULL_TYPE. The float 0.1f is written as 0.1 and returns as the double 0.1, not as the
    // widened float.
    return {
        same(L"date", dateValue(kJan15At1030)),
        same(L"date fraction", dateValue(41289.123456789)),
        same(L"date before 1970", dateValue(10000.5)),
        same(L"date before 1900", dateValue(-1.25)),
        same(L"date midnight", dateValue(41289.0)),
        same(L"ui4", _variant_t(uint32_t(4000000000u), VT_UI4)),
        {L"uint", _variant_t(uint32_t(7)), _variant_t(uint32_t(7), VT_UI4)},
        same(L"text", _variant_t(hostile)),
        same(L"empty text", _variant_t(L"")),
        same(L"true", _variant_t(true)),
        same(L"false", _variant_t(false)),
        same(L"i1", _variant_t('x')),
        same(L"i1 quote", _variant_t('"')),
        same(L"i1 backslash", _variant_t('\\')),
        same(L"i1 nul", _variant_t('\0')),
        same(L"i1 negative", _variant_t(static_cast<signed char>(-1))),
        same(L"ui1", _variant_t(static_cast<unsigned char>(0xE9))),
        same(L"ui1 zero", _variant_t(static_cast<unsigned char>(0))),
        same(L"bytes", bytesValue({0, 1, 2, 3, 254, 255})),
        same(L"r8", _variant_t(0.1)),
        same(L"r8 third", _variant_t(1.0 / 3.0)),
        same(L"r8 tiny", _variant_t(-2.5e-300)),
        same(L"r8 pi", _variant_t(3.14159265358979)),
        same(L"int", _variant_t(int32_t(-42))),
        same(L"i8", _variant_t(-9000000000LL)),
        same(L"ui8", _variant_t(18000000000000000000ULL)),
        {L"i2", _variant_t(int16_t(-5)), _variant_t(int32_t(-5))},
        {L"i4", _variant_t(int32_t(77), VT_I4), _variant_t(int32_t(77))},
        {L"ui2", _variant_t(uint16_t(65535)), _variant_t(int32_t(65535))},
        {L"small i8", _variant_t(5LL), _variant_t(int32_t(5))},
        {L"r4", _variant_t(0.1f), _variant_t(0.1)},
        {L"empty", _variant_t(), _variant_t(L"NULL_TYPE")},
    };
}

// The parameter is the name of the time zone under which the whole round trip runs.
class TypedRoundTripTest : public ComTest, public testing::WithParamInterface<const char*> {};

TEST_P(TypedRoundTripTest, EveryTypeReadsBackAsWritten) {
    // The guard covers writing and reading. Dates must survive in either zone, because the typed
    // form carries the day number itself and no zone-dependent seconds.
    TimeZoneGuard zone(GetParam());
    const std::vector<RoundTrip> cases = everyType();
    IOrvoParamsPtr source = makeParams();
    for (const auto& c : cases) source->PutItem(c.name, c.written);
    // Repeats some prefixed types one level down, in an object and in a list, to show that the
    // prefixes are written and read there too.
    source->PutItem(L"nested", makeParams({{L"d", dateValue(kJan15At1030)}, {L"u", _variant_t(uint32_t(9), VT_UI4)}}));
    source->PutItem(L"list", makeCollection({_variant_t('c'), bytesValue({7}), makeParams({{L"t", L"\\"}})}));

    IOrvoParamsPtr result(readBack(source));
    ASSERT_TRUE(result != nullptr);
    for (const auto& c : cases) expectSame(result->GetItem(c.name), c.read, c.name);

    IOrvoParamsPtr nested(result->GetItem(L"nested"));
    expectSame(nested->GetItem(L"d"), dateValue(kJan15At1030), L"nested date");
    expectSame(nested->GetItem(L"u"), _variant_t(uint32_t(9), VT_UI4), L"nested ui4");
    IOrvoCollectionPtr list(result->GetItem(L"list"));
    // Asserted before the items are read, since an index past the end would make the following
    // checks meaningless.
    ASSERT_EQ(list->GetCount(), 3);
    expectSame(list->GetItem(0), _variant_t('c'), L"list char");
    expectSame(list->GetItem(1), bytesValue({7}), L"list bytes");
    IOrvoParamsPtr inList(list->GetItem(2));
    expectSame(inList->GetItem(L"t"), _variant_t(L"\\"), L"list text");

    // Written again, the result gives the same typed text: nothing drifts on a second pass.
    std::ostringstream first;
    std::ostringstream second;
    // Both texts start from the result and not from the source, because the first pass may already
    // have changed types, such as a 16-bit integer into an int.
    parametersToTypedJSON(first, result);
    parametersToTypedJSON(second, IOrvoParamsPtr(readBack(result)));
    EXPECT_EQ(first.str(), second.str());
}

// UTC alone would hide a mix-up of local and universal time. Berlin is an hour ahead of it on the
// January date used here.
INSTANTIATE_TEST_SUITE_P(TwoZones, TypedRoundTripTest, testing::Values(kUtcZone, kBerlinZone));

// The compact form has no type prefixes, so the test keeps to text, integer and boolean, which
// JSON itself tells apart. The quote travels as &quot; and the backslash doubled, and the reader
// undoes both.
TEST_F(ComTest, CompactTextOfTheBrowserReadsBackToTheSameSettings) {
    // What the browser receives it may send back unchanged: the quote reference comes back as a quote.
    IOrvoParamsPtr source = makeParams({{L"name", L"say \"hi\" to C:\\dir"}, {L"n", 3}, {L"on", true}});
    std::ostringstream text;
    parametersToJSON(text, source);
    IOrvoParamsPtr result(comFromString(text.str()));
    EXPECT_TRUE(result->GetItem(L"name") == _variant_t(L"say \"hi\" to C:\\dir"));
    EXPECT_TRUE(result->GetItem(L"n") == _variant_t(int32_t(3)));
    EXPECT_TRUE(result->GetItem(L"on") == _variant_t(true));
}

}  // namespace
}  // namespace bvclient
