// Numbers read back at their full width: sizes of files beyond 2 and 4 GiB, negative numbers, and texts that
// are no number at all.
#include "frame/DecimalInt64.h"

#include <gtest/gtest.h>
#include <boost/optional/optional_io.hpp>

#include <limits>

namespace {

TEST(DecimalInt64, ReadsEveryWidthAndRefusesWhatIsNoDecimal) {
    const boost::optional<std::int64_t> none;
    const struct {
        const char* text;
        boost::optional<std::int64_t> value;
    } cases[] = {
        {"0", 0},
        {"2147483647", 2147483647},    // the 32-bit edge
        {"2147483648", 2147483648LL},  // just beyond it
        {"3000000000", 3000000000LL},  // a package of 3 GB
        {"4294967296", 4294967296LL},  // beyond 32 bits unsigned
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", none},  // beyond 64 bits
        {"99999999999999999999999", none},
        {"-1", -1},
        {"-2147483649", -2147483649LL},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", none},
        {"007", 7},
        {"", none},
        {"-", none},
        {"+5", none},
        {" 5", none},
        {"5 ", none},
        {"12abc", none},
        {"abc", none},
        {"1e9", none},
        {"0x10", none},
    };
    for (const auto& c : cases) EXPECT_EQ(decimalInt64(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
