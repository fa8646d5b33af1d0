// The one scanner of strings, numbers and literals behind the strict JSON readers.
#include "common/json/strict_json_cursor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "common/json_decode_errors.h"
#include "common/path_key.h"
#include "common/utf8.h"

namespace kestil {

namespace jd = json_decode;

namespace {
// JSON allows these four bytes and no others between tokens; std::isspace would also let vertical
// tab and form feed through.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string at_line_column(std::string_view message, std::size_t line, std::size_t column) {
    return std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}
}  // namespace

void StrictJsonCursor::skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) advance();
}

// Moves the cursor past whitespace but leaves the returned byte unread, so an error() made right
// after it points just before that byte. Empty means that nothing but whitespace was left.
std::optional<char> StrictJsonCursor::peek() {
    skip_space();
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_];
}

// Stops at the end of the text, so `pos_` never passes text_.size() and the substr calls that take
// it as a bound stay in range.
void StrictJsonCursor::advance() {
    if (pos_ < text_.size()) ++pos_;
}

// Lines and columns are counted only when an error names them, so reading costs nothing for them.
std::pair<std::size_t, std::size_t> StrictJsonCursor::line_and_column() const {
    const std::string_view read = text_.substr(0, pos_);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    const std::size_t last_newline = read.rfind('\n');
    const std::size_t column = last_newline == std::string_view::npos ? pos_ : pos_ - last_newline - 1;
    return {line, column};
}

std::string StrictJsonCursor::error(std::string_view message) const {
    const auto [line, column] = line_and_column();
    return at_line_column(message, line, column);
}

// Not const, because some styles move past whitespace first, so that the position named is that of
// the next token.
std::string StrictJsonCursor::peek_error(std::string_view message) {
    if (style_.next_fault_skips_space) skip_space();
    return next_byte_error(message);
}

// Names the position as if the next byte had been read already: one column further, or column 0 of
// the next line when that byte is a newline. At the end of the text there is no such byte, and the
// current position is used.
std::string StrictJsonCursor::next_byte_error(std::string_view message) const {
    if (pos_ >= text_.size()) return error(message);
    const auto [line, column] = line_and_column();
    if (text_[pos_] == '\n') return at_line_column(message, line + 1, 0);
    return at_line_column(message, line, column + 1);
}

// Counts first and compares second, so max_depth containers may be open at once and the next one
// is refused. This also bounds the recursion of skip_value through walk. The flag sets this
// failure apart from a syntax error.
Status StrictJsonCursor::enter() {
    if (++depth_ > style_.max_depth) {
        exceeded_depth_ = true;
        return err(error("recursion limit exceeded"));
    }
    return {};
}

// Reads exactly four digits of either case; "00e9" gives 14 * 16 + 9 = 233. A wrong byte is left
// unread, so the error can name either the position before it or the byte itself, as the style
// asks.
Result<std::uint32_t> StrictJsonCursor::read_hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ >= text_.size()) return err(error("EOF while parsing a string"));
        const char c = text_[pos_];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return err(style_.hex_fault_at_digit ? next_byte_error("invalid escape") : error("invalid escape"));
        advance();
        v = v * 16 + static_cast<std::uint32_t>(digit);
    }
    return v;
}

Result<std::string> StrictJsonCursor::read_string() {
    // An empty peek also differs from the quote, so the end of the text is reported as "expected a
    // string" too.
    if (peek() != '"') return err(peek_error("expected a string"));
    advance();
    std::string out;
    if (auto s = string_body(&out); !s) return err(std::move(s).error());
    return out;
}

// Expects the cursor just after the opening quote and leaves it just after the closing one. It
// appends to `out` without clearing it, so the caller passes an empty string; a null `out` means
// check only.
Status StrictJsonCursor::string_body(std::string* out) {
    // What is checked as a whole when the string is not kept: the raw runs between escapes and
    // the code points the escapes stand for.
    std::string escaped;
    std::string& decoded = out ? *out : escaped;
    std::size_t run_start = pos_;
    // Takes the raw bytes read since the last escape.
    auto take_run = [&]() -> Status {
        const std::string_view run = text_.substr(run_start, pos_ - run_start);
        // A kept string may instead be checked whole at its closing quote, which changes which
        // fault is reported first and where. A skipped one has nothing left to check by then, so
        // its runs are checked here in every style.
        if ((style_.utf8_checked_per_run || !out) && !is_valid_utf8(run)) return err(error("invalid unicode code point"));
        if (out) out->append(run);
        return {};
    };
    for (;;) {
        if (pos_ >= text_.size()) return err(error("EOF while parsing a string"));
        const char c = text_[pos_];
        if (c == '"') {
            // Must come before the advance, or the quote would become part of the run.
            if (auto s = take_run(); !s) return err(std::move(s).error());
            advance();
            if (!style_.utf8_checked_per_run && out && !is_valid_utf8(*out))
                return err(error("invalid unicode code point"));
            return {};
        }
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and all
        // non-ASCII text would be refused here. The byte is read before the error is made, so a
        // raw newline is reported at column 0 of the following line.
        if (static_cast<unsigned char>(c) < 0x20) {
            advance();
            return err(error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        // Ordinary bytes only move the cursor; take_run copies them in one append at the next
        // escape or the closing quote.
        if (c != '\\') {
            advance();
            continue;
        }
        if (auto s = take_run(); !s) return err(std::move(s).error());
        advance();
        if (pos_ >= text_.size()) return err(error("EOF while parsing a string"));
        const char e = text_[pos_];
        advance();
        switch (e) {
            case '"': decoded.push_back('"'); break;
            case '\\': decoded.push_back('\\'); break;
            case '/': decoded.push_back('/'); break;
            case 'b': decoded.push_back('\b'); break;
            case 'f': decoded.push_back('\f'); break;
            case 'n': decoded.push_back('\n'); break;
            case 'r': decoded.push_back('\r'); break;
            case 't': decoded.push_back('\t'); break;
            case 'u': {
                auto hi = read_hex4();
                if (!hi) return err(std::move(hi).error());
                std::uint32_t cp = *hi;
                // The second half of a surrogate pair cannot come first. The style only chooses
                // the wording.
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return err(error(style_.names_trailing_surrogate ? "lone trailing surrogate in hex escape"
                                                                     : "lone leading surrogate in hex escape"));
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // One style matches the backslash and the 'u' one at a time and tells the end
                    // of the text from a wrong byte. The other looks at both together, reports
                    // either case as a lone surrogate, and leaves the cursor before them.
                    if (style_.unpaired_is_end_of_escape) {
                        for (char expected : {'\\', 'u'}) {
                            if (pos_ >= text_.size()) return err(error("EOF while parsing a string"));
                            if (text_[pos_] != expected) return err(next_byte_error("unexpected end of hex escape"));
                            advance();
                        }
                    } else {
                        if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                            return err(error("lone leading surrogate in hex escape"));
                        advance();
                        advance();
                    }
                    auto lo = read_hex4();
                    if (!lo) return err(std::move(lo).error());
                    if (*lo < 0xDC00 || *lo > 0xDFFF) return err(error("lone leading surrogate in hex escape"));
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                }
                // No surrogate gets this far, alone or paired, so the code point always has a
                // UTF-8 form.
                append_utf8(decoded, cp);
                break;
            }
            default: return err(error("invalid escape"));
        }
        // An escape's own output is valid UTF-8; a skipped string does not keep it.
        if (!out) escaped.clear();
        // The next run begins after the escape, which keeps the escape's raw spelling out of the
        // result.
        run_start = pos_;
    }
}

// Checks the grammar only and converts nothing. The number's text lies between `start` and `pos_`,
// so number_of has to be called before the cursor moves again.
Result<StrictJsonCursor::NumberText> StrictJsonCursor::scan_number() {
    // Called only to skip whitespace, so that `start` falls on the number's first byte.
    peek();
    NumberText t;
    t.start = pos_;
    auto digit_next = [&] { return pos_ < text_.size() && is_digit(text_[pos_]); };
    // The digits after a '.' or an exponent.
    auto digits = [&]() -> Status {
        // Text ending right after "1." or "1e" is an early end in one style; in the other it falls
        // to the next check and is an invalid number.
        if (pos_ >= text_.size() && style_.number_cut_short_is_eof) return err(error("EOF while parsing a value"));
        if (!digit_next()) return err(peek_error("invalid number"));
        while (digit_next()) advance();
        return {};
    };
    if (pos_ < text_.size() && text_[pos_] == '-') {
        t.negative = true;
        advance();
    }
    if (pos_ >= text_.size()) return err(error("EOF while parsing a value"));
    if (text_[pos_] == '0') {
        advance();
        // A leading zero must stand alone: "0", "-0" and "0.5" pass, "01" is refused with the
        // cursor on the 1.
        if (digit_next()) return err(peek_error("invalid number"));
    } else if (is_digit(text_[pos_])) {
        while (digit_next()) advance();
    } else {
        return err(peek_error("invalid number"));
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        t.fractional = true;
        advance();
        if (auto s = digits(); !s) return err(std::move(s).error());
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        // An exponent also sets `fractional`, so "1e2" is read as a double although its value is
        // whole. skip_number needs `exponent` by itself.
        t.fractional = t.exponent = true;
        advance();
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) advance();
        if (auto s = digits(); !s) return err(std::move(s).error());
    }
    return t;
}

Result<JsonNumber> StrictJsonCursor::number_of(const NumberText& t) const {
    const char* first = text_.data() + t.start;
    const char* last = text_.data() + pos_;
    // Whole numbers stay exact while they fit: int64 with a minus sign, uint64 without, so a plain
    // 5 is held unsigned. One that overflows, such as 18446744073709551616, falls through to the
    // double below and may lose digits.
    if (!t.fractional) {
        if (t.negative) {
            std::int64_t v = 0;
            if (auto r = std::from_chars(first, last, v); r.ec == std::errc{} && r.ptr == last) return JsonNumber{v};
        } else {
            std::uint64_t v = 0;
            if (auto r = std::from_chars(first, last, v); r.ec == std::errc{} && r.ptr == last) return JsonNumber{v};
        }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    // Reached for "1e400", for example. The cursor is already past the number, so the error names
    // its end.
    if (r.ec != std::errc{} || r.ptr != last || !std::isfinite(d)) return err(error("number out of range"));
    return JsonNumber{d};
}

Result<JsonNumber> StrictJsonCursor::read_number() {
    auto t = scan_number();
    if (!t) return err(std::move(t).error());
    return number_of(*t);
}

Status StrictJsonCursor::skip_number() {
    auto t = scan_number();
    if (!t) return err(std::move(t).error());
    // Without an exponent, a number this short is always within a double's range; only the others
    // are converted, to be refused as reading them would refuse them.
    constexpr std::size_t kAlwaysInRange = 300;
    // At most 300 characters without an exponent keep the magnitude below 10^300, and a nonzero
    // fraction no smaller than 10^-298, both well inside a double's range.
    if (!t->exponent && pos_ - t->start <= kAlwaysInRange) return {};
    if (auto n = number_of(*t); !n) return err(std::move(n).error());
    return {};
}

// Skips no whitespace, so callers peek first. It does not look past the word either: "nullx"
// succeeds and leaves the x for whatever reads next.
Status StrictJsonCursor::read_literal(std::string_view word) {
    for (char expected : word) {
        if (pos_ >= text_.size()) return err(error("EOF while parsing a value"));
        if (text_[pos_] != expected) return err(peek_error("expected ident"));
        advance();
    }
    return {};
}

// Scalars are read in full, but for an array or object the cursor stays on the opening bracket and
// the contents are neither read nor checked.
Result<std::string> StrictJsonCursor::describe_value() {
    auto c = peek();
    if (!c) return err(error("EOF while parsing a value"));
    switch (*c) {
        case '{': return std::string(jd::kDescribeMap);
        case '[': return std::string(jd::kDescribeSequence);
        case '"': {
            auto s = read_string();
            if (!s) return err(std::move(s).error());
            return jd::describe_string(*s);
        }
        case 't':
        case 'f': {
            bool v = *c == 't';
            if (auto r = read_literal(v ? "true" : "false"); !r) return err(std::move(r).error());
            return jd::describe_bool(v);
        }
        case 'n':
            if (auto r = read_literal("null"); !r) return err(std::move(r).error());
            return std::string(jd::kDescribeNull);
        default:
            if (*c == '-' || is_digit(*c)) {
                auto n = read_number();
                if (!n) return err(std::move(n).error());
                if (auto* u = std::get_if<std::uint64_t>(&*n)) return jd::describe_unsigned(*u);
                if (auto* i = std::get_if<std::int64_t>(&*n)) return jd::describe_integer(*i);
                return jd::describe_float(std::get<double>(*n));
            }
            return err(peek_error("expected value"));
    }
}

// The array or object whose opening bracket is the next byte: `item` is called once the cursor
// stands before each element, or before each member's value with its key in `key` (when given; else
// the key is checked and dropped). The one loop behind reading and skipping containers.
template <class Item>
Status StrictJsonCursor::walk(bool object, std::string* key, Item&& item) {
    const char close = object ? '}' : ']';
    // Entered before the bracket is read, so a depth error points in front of it. Only the two
    // successful exits call leave(); after an error the depth stays raised.
    if (auto r = enter(); !r) return r;
    advance();
    // Handles the empty container, which the loop cannot, since it expects an item first. At the
    // end of the text this is simply unequal, and the loop reports the fault.
    if (peek() == close) {
        advance();
        leave();
        return {};
    }
    for (;;) {
        if (object) {
            auto k = peek();
            if (!k) return err(error("EOF while parsing an object"));
            if (*k != '"') return err(peek_error("key must be a string"));
            advance();
            // string_body appends, and read_members has moved the previous key out, which leaves
            // the string with unspecified contents.
            if (key) key->clear();
            if (auto r = string_body(key); !r) return r;
            auto colon = peek();
            if (!colon) return err(error("EOF while parsing an object"));
            if (*colon != ':') return err(peek_error("expected `:`"));
            advance();
        }
        // `item` has to consume exactly one value; otherwise the check for a comma or closing
        // bracket looks at the wrong byte.
        if (auto r = item(); !r) return r;
        auto next = peek();
        if (!next) return err(error(object ? "EOF while parsing an object" : "EOF while parsing a list"));
        if (*next == close) {
            advance();
            leave();
            return {};
        }
        if (*next != ',') return err(peek_error(object ? "expected `,` or `}`" : "expected `,` or `]`"));
        advance();
        // Without this, "[1,]" would be reported as a bad value and "{"a":1,}" as a bad key.
        if (peek() == close) return err(peek_error("trailing comma"));
    }
}

// `member` runs once for each member in text order and must read the value itself. Repeated keys
// are not detected here; each occurrence is passed on.
Status StrictJsonCursor::read_members(const std::function<Status(std::string key)>& member) {
    auto open = peek();
    if (!open) return err(error("EOF while parsing a value"));
    if (*open != '{') return err(peek_error("expected `{`"));
    std::string key;
    return walk(true, &key, [&] { return member(std::move(key)); });
}

Status StrictJsonCursor::read_elements(const std::function<Status()>& element) {
    auto open = peek();
    if (!open) return err(error("EOF while parsing a value"));
    if (*open != '[') return err(peek_error("expected `[`"));
    return walk(false, nullptr, element);
}

// Applies the same grammar, UTF-8, range and depth rules as reading, but keeps nothing.
Status StrictJsonCursor::skip_value() {
    auto c = peek();
    if (!c) return err(error("EOF while parsing a value"));
    if (*c == '[' || *c == '{') return walk(*c == '{', nullptr, [this] { return skip_value(); });
    if (*c == '"') {
        advance();
        return string_body(nullptr);
    }
    if (*c == '-' || is_digit(*c)) return skip_number();
    // Only literals and bytes that start no value get here, so describe_value either consumes the
    // word or supplies the error; its text is dropped.
    auto described = describe_value();
    if (!described) return err(std::move(described).error());
    return {};
}

}  // namespace kestil
