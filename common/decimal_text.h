// Whole texts read as decimal integers, strictly: an optional sign, then digits and nothing else
// (no spaces, no second sign, no base prefix), within the type's range. Used for numbers that
// arrive in addresses, where anything else must read as "no number".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestil {

// An optional "+" or "-", then digits.
std::optional<std::int64_t> parse_decimal_i64(std::string_view text);
// An optional "+", then digits.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

}  // namespace kestil
