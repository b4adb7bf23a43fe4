// The reader hands the values it makes over to the stand-in's containers instead of having them copied; the
// containers must be those it made through PutItem, which containers take while their calls are journaled.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ComFixtures.h"
#include "convert/BVComFromStrings.h"
#include "convert/BVComToJSON.h"

namespace {

using namespace bvclient_test;

// The typed form keeps every type the reader makes apart; a root that is no object is held by one.
std::string typedText(const _variant_t& root) {
    IOrvoParamsPtr holder = makeParams({{L"root", root}});
    std::ostringstream out;
    bvclient::parametersToTypedJSON(out, holder);
    return out.str();
}

class TakingReader : public ComTest {};

TEST_F(TakingReader, MakesTheContainersOfThePutItemWay) {
    const std::string cases[] = {
        R"({})",
        R"({"":"","e":""})",
        R"({"q\"b\\s/":"\"quoted\" \\ / \b\f\n\r\t \u0001\u001f\u007f","x":"a &quot;b&quot; c"})",
        "{\"\xc3\xbc\":\"\xc3\x9cn\xc3\xaf \xe6\x9d\xb1\xe4\xba\xac \xe2\x80\xa8\"}",
        R"({"\ud83d\ude00":"\ud83d\ude00 face","z":"\udbff\udfff"})",
        R"({"a\u0000b":"x\u0000y","a":1})",
        R"({"a":1,"b":2,"a":3})",
        R"({"i":7,"neg":-2147483649,"big":18446744073709551615,"r":0.1,"t":true,"f":false,"n":null})",
        R"({"_type":"string","i":7,"TQPRSS_Mnd":true,"r":1.5,"o":{"i":8}})",
        R"({"s":"(STRING_TYPE)x","d":"(DATE_TYPE)2013-01-15 10:30:00","u":"(UINT_TYPE)4294967295",)"
        R"("c":"(CHAR_TYPE)A","b":"(BINARY_TYPE)AAH+/w=="})",
        R"({"o":{"a":{"b":{}}},"l":[1,"two",{"x":"y","x":"z"},[]],"last":"end"})",
        R"([{"a":1},{"a":2}])",
    };
    for (const std::string& json : cases) {
        const std::string taken = typedText(bvclient::comFromString(json));
        orvoaut::enableJournal(true);
        const std::string put = typedText(bvclient::comFromString(json));
        orvoaut::enableJournal(false);
        EXPECT_EQ(taken, put) << json;
        EXPECT_NE(put.find("root"), std::string::npos);
    }
}

}  // namespace
