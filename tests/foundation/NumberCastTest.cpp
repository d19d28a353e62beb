#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "foundation/NumberCast.h"

namespace {

// Integers as files spell them, each value worked out by hand: within range as written, beyond
// it the nearest end (never wrapped round), anything else refused with the output untouched.
TEST(NumberCast, IntegersAsFilesSpellThem) {
    const struct {
        const char* text;
        bool read;
        int value;
    } cases[] = {
        {"640", true, 640},
        {"-12", true, -12},
        {"+7", true, 7},
        {"0042", true, 42},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"2147483648", true, INT_MAX},
        {"4294967297", true, INT_MAX},     // 2^32 + 1, which wraps round to 1
        {"-4294967295", true, INT_MIN},    // -(2^32 - 1), which wraps round to 1
        {"99999999999999999999999", true, INT_MAX},  // beyond any integer type
        {"-99999999999999999999999", true, INT_MIN},
        {"", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"+-5", false, 0},
        {"12abc", false, 0},
        {" 12", false, 0},
        {"1.5", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        int out = 12345;
        EXPECT_EQ(qv::parseInteger(c.text, out), c.read) << '"' << c.text << '"';
        EXPECT_EQ(out, c.read ? c.value : 12345) << '"' << c.text << '"';
    }
    std::int64_t wide = 0;
    ASSERT_TRUE(qv::parseInteger("4294967297", wide));
    EXPECT_EQ(wide, std::int64_t(1) << 32 | 1);
    std::int16_t narrow = 0;
    ASSERT_TRUE(qv::parseInteger("40000", narrow));
    EXPECT_EQ(narrow, 32767);
}

}  // namespace
