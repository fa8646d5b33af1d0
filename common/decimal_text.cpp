// Strict decimal reads on std::from_chars, which takes a "-" but never a "+".
#include "common/decimal_text.h"

#include <charconv>

namespace kestil {

namespace {

bool starts_with_digit(std::string_view text) { return !text.empty() && text.front() >= '0' && text.front() <= '9'; }

template <class T>
std::optional<T> whole(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both checks are needed: "12a" parses without error but stops early, and a value out of range
    // reports an error although all its digits were read.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    else if (!text.empty() && text.front() == '-') return starts_with_digit(text.substr(1)) ? whole<std::int64_t>(text) : std::nullopt;
    // Tested after the "+" is removed, so "+-5" is refused here rather than read as -5.
    if (!starts_with_digit(text)) return std::nullopt;
    return whole<std::int64_t>(text);
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Refuses an empty text, a lone "+" and anything with a minus sign.
    if (!starts_with_digit(text)) return std::nullopt;
    return whole<std::uint32_t>(text);
}

}  // namespace kestil
