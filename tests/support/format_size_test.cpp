#include "support/format_size.h"

#include <gtest/gtest.h>

using tolvaskern::scanner::format_size;

TEST(FormatSize, NamesTheUnitItsIntegerCountFallsIn)
{
    struct Case {
        std::uint64_t bytes;
        std::string_view text;
    };
    // Both sides of each threshold; the last count below a threshold prints 1024.00 of the
    // smaller unit, because the unit is chosen before rounding.
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {1099511627776, "1024.00 GB"},  // no TB
        {18446744073709551615ull, "17179869184.00 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(format_size(c.bytes), c.text);
    }
}

TEST(FormatSize, RoundsExactTiesToEven)
{
    struct Case {
        std::uint64_t bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {1152, "1.12 KB"},     // 1.125 exactly
        {1408, "1.38 KB"},     // 1.375 exactly
        {1034, "1.01 KB"},     // 1.009765625: above the tie, rounds up
        {1029, "1.00 KB"},     // 1.0048828125: below the tie
        {1053, "1.03 KB"},     // 1.0283203125
        {1179648, "1.12 MB"},  // 1.125 MB exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(format_size(c.bytes), c.text);
    }
}
