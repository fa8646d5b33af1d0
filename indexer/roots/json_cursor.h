// A forward-only reader over JSON text for decoders that read their records straight from the text:
// white space, strings, numbers, literals and skipping whole values, with the line and column of
// the stopping point in every error and a limit on nesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace kestil::roots {

// A JSON number as read: non-negative integers as unsigned, negative ones as signed, anything with a
// fraction or exponent, or out of the 64-bit ranges, as double.
using JsonNumber = std::variant<std::uint64_t, std::int64_t, double>;

class JsonCursor {
public:
    static constexpr int kMaxDepth = 128;

    explicit JsonCursor(std::string_view text) : text_(text) {}

    // Skips white space and returns the next byte without consuming it; none at the end.
    std::optional<char> peek();
    void advance();

    // Reads one value of the given kind at the current position (after white space).
    Result<std::string> read_string();
    Result<JsonNumber> read_number();
    // Reads and discards any one value.
    Status skip_value();
    // Describes the value at the current position for an invalid-type error, consuming scalars.
    Result<std::string> describe_value();

    // Array and object nesting; entering beyond the limit fails.
    Status enter();
    void leave() { --depth_; }

    // "message at line L column C": C is the column of the last byte read, or for peek_error the
    // column of the next byte, the one that could not be taken.
    std::string error(std::string_view message) const;
    std::string peek_error(std::string_view message);

private:
    Status expect_literal(std::string_view word);
    Result<std::uint32_t> read_hex4();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 0;
    int depth_ = 0;
};

}  // namespace kestil::roots
