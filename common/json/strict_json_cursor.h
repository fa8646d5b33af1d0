// A forward-only reader over strict JSON text: white space, strings (escapes, surrogate pairs,
// UTF-8 check), numbers, literals, skipping and describing whole values, and a limit on nesting.
// Every error ends with " at line L column C", columns counted in bytes. Decoders that read their
// records straight from the text, or build a tree of their own, sit on top of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/result.h"

namespace kestil {

// A JSON number as read: non-negative integers as unsigned, negative ones as signed, anything with
// a fraction or exponent, or out of the 64-bit ranges, as double.
using JsonNumber = std::variant<std::uint64_t, std::int64_t, double>;

// The readers built on this cursor have long placed and named a few faults each in their own way,
// and their texts are part of what they answer; each keeps its own style.
struct StrictJsonStyle {
    // The deepest nesting of arrays and objects that enter() allows.
    int max_depth = 128;
    // peek_error first steps over white space, so it points at the next token rather than the
    // next byte.
    bool next_fault_skips_space = false;
    // A bad hex digit of a \u escape is placed at the digit itself rather than at the byte before it.
    bool hex_fault_at_digit = true;
    // The raw bytes of a string are checked as UTF-8 run by run, a fault placed where the run ends;
    // otherwise the whole decoded string is checked once its closing quote is read.
    bool utf8_checked_per_run = true;
    // \uDC00-\uDFFF with no leading surrogate before it is a "lone trailing surrogate" rather than a
    // "lone leading surrogate".
    bool names_trailing_surrogate = false;
    // A leading surrogate not followed by "\u" is an "unexpected end of hex escape" at the byte
    // found there (EOF at the end) rather than a "lone leading surrogate" where the escape ends.
    bool unpaired_is_end_of_escape = true;
    // A '.' or exponent with nothing after it is "EOF while parsing a value" rather than
    // "invalid number".
    bool number_cut_short_is_eof = true;
};

class StrictJsonCursor {
public:
    explicit StrictJsonCursor(std::string_view text, StrictJsonStyle style = {}) : text_(text), style_(style) {}

    // Skips white space and returns the next byte without consuming it; none at the end.
    std::optional<char> peek();
    void skip_space();
    bool at_end() const { return pos_ >= text_.size(); }
    // The byte offset of the next byte to read.
    std::size_t offset() const { return pos_; }
    void advance();

    // Reads one value of the given kind at the next non-space byte.
    Result<std::string> read_string();
    Result<JsonNumber> read_number();
    // The literals null, true and false: `word` is the one the next byte starts.
    Status read_literal(std::string_view word);
    // Reads and discards any one value, checking it as strictly as the readers above; what it skips
    // is never held (a string is checked, not copied).
    Status skip_value();
    // Reads the object at the next non-space byte, calling `member` with each key once the cursor
    // stands before its value; `member` reads or skips that one value.
    Status read_members(const std::function<Status(std::string key)>& member);
    // Reads the array at the next non-space byte, calling `element` once the cursor stands before
    // each element; `element` reads or skips that one value.
    Status read_elements(const std::function<Status()>& element);
    // Describes the value at the current position for an invalid-type error, consuming scalars.
    Result<std::string> describe_value();

    // Array and object nesting; entering beyond the style's limit fails, and says so after.
    Status enter();
    void leave() { --depth_; }
    bool exceeded_depth() const { return exceeded_depth_; }

    // "message at line L column C": C is the column of the last byte read, or for peek_error the
    // column of the next byte, the one that could not be taken.
    std::string error(std::string_view message) const;
    std::string peek_error(std::string_view message);

private:
    // peek_error without stepping over white space: inside a string every byte counts.
    std::string next_byte_error(std::string_view message) const;
    // The line (from 1) and column (bytes since the last line break) of the position.
    std::pair<std::size_t, std::size_t> line_and_column() const;
    Result<std::uint32_t> read_hex4();
    // A number's text, its grammar checked and consumed.
    struct NumberText {
        std::size_t start = 0;
        bool negative = false;
        bool fractional = false;  // a fraction or an exponent
        bool exponent = false;
    };
    Result<NumberText> scan_number();
    // The number of the text just scanned.
    Result<JsonNumber> number_of(const NumberText& t) const;
    Status skip_number();
    // After the opening quote: the decoded string goes to `out` when given.
    Status string_body(std::string* out);
    template <class Item>
    Status walk(bool object, std::string* key, Item&& item);

    std::string_view text_;
    StrictJsonStyle style_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool exceeded_depth_ = false;
};

}  // namespace kestil
