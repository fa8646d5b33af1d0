// Strict decimal reads: what reads as a number and what does not.
#include "common/decimal_text.h"

#include <gtest/gtest.h>

namespace kestil {
namespace {

TEST(DecimalText, SignedSixtyFourBit) {
    // One sign at most, then digits to the end of the text, with no spaces, exponent or hex
    // prefix. The last four rows sit on both limits and one step beyond, where the result is empty
    // rather than wrapped or clamped.
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"0", 0},     {"42", 42},       {"+42", 42},        {"-42", -42},  {"007", 7},
        {"", {}},     {"+", {}},        {"-", {}},          {"+-1", {}},   {"-+1", {}},
        {" 1", {}},   {"1 ", {}},       {"1e3", {}},        {"0x10", {}},  {"--1", {}},
        {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", {}},  {"-9223372036854775809", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_decimal_i64(text), want) << text;
}

TEST(DecimalText, UnsignedThirtyTwoBit) {
    // A minus sign is refused even for "-0", whose value would fit. 4294967295 is the largest
    // 32-bit value, and one more gives no result.
    const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
        {"0", 0u}, {"+300", 300u}, {"4294967295", 4294967295u}, {"4294967296", {}}, {"-5", {}},
        {"-0", {}}, {"", {}},      {"+", {}},                    {"2k", {}},        {"++1", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_decimal_u32(text), want) << text;
}

}  // namespace
}  // namespace kestil
