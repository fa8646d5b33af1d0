// A small JSON reader that keeps every value, names its faults in fixed words and knows where
// it stopped. Bodies are at most 32 MiB and nest at most 127 levels, so recursion is bounded.
#include "indexer/fast_index/helper_message_json.h"

#include <charconv>
#include <cstdio>

#include "common/path_key.h"
#include "common/utf8.h"

namespace kestil::fast_index {

namespace {

constexpr int kDepthLimit = 128;

class Cursor {
public:
    explicit Cursor(std::string_view s, std::size_t pos = 0) : s_(s), pos_(pos) {}

    std::size_t pos() const { return pos_; }
    bool eof() const { return pos_ >= s_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(s_[pos_]); }
    void bump() { ++pos_; }

    void skip_ws() {
        while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) bump();
    }

    // A fault at the bytes read so far, or at the byte about to be read.
    Err<std::string> fail(std::string what) const { return err(std::move(what) + position(pos_)); }
    Err<std::string> fail_peek(std::string what) const { return err(std::move(what) + position(pos_ + 1)); }

    Result<JsonValue> value(int depth);
    Result<std::string> string_body();  // after the opening quote

private:
    std::string position(std::size_t end) const {
        std::size_t line = 1, col = 0;
        for (std::size_t i = 0; i < end && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                col = 0;
            } else {
                ++col;
            }
        }
        return " at line " + std::to_string(line) + " column " + std::to_string(col);
    }

    Result<JsonValue> literal(std::string_view word, JsonValue v);
    Result<JsonValue> number();
    Result<JsonValue> array(int depth);
    Result<JsonValue> object(int depth);
    Result<unsigned> hex4();

    std::string_view s_;
    std::size_t pos_;
};

Result<JsonValue> Cursor::literal(std::string_view word, JsonValue v) {
    for (char c : word) {
        if (eof()) return fail("EOF while parsing a value");
        if (peek() != static_cast<unsigned char>(c)) return fail_peek("expected ident");
        bump();
    }
    return v;
}

Result<JsonValue> Cursor::number() {
    const std::size_t start = pos_;
    auto digit = [&] { return !eof() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') bump();
    if (!digit()) return eof() ? fail("EOF while parsing a value") : fail_peek("invalid number");
    if (peek() == '0') {
        bump();
        if (digit()) return fail_peek("invalid number");
    } else {
        while (digit()) bump();
    }
    bool whole = true;
    if (!eof() && peek() == '.') {
        whole = false;
        bump();
        if (!digit()) return eof() ? fail("EOF while parsing a value") : fail_peek("invalid number");
        while (digit()) bump();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
        whole = false;
        bump();
        if (!eof() && (peek() == '+' || peek() == '-')) bump();
        if (!digit()) return eof() ? fail("EOF while parsing a value") : fail_peek("invalid number");
        while (digit()) bump();
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    JsonValue v;
    if (whole) {
        if (*first == '-') {
            std::int64_t n = 0;
            auto [p, ec] = std::from_chars(first, last, n);
            if (ec == std::errc() && p == last) {
                v.type = JsonValue::Type::integer;
                v.negative = n < 0;
                v.signed_value = n;
                v.unsigned_value = static_cast<std::uint64_t>(n);
                return v;
            }
        } else {
            std::uint64_t n = 0;
            auto [p, ec] = std::from_chars(first, last, n);
            if (ec == std::errc() && p == last) {
                v.type = JsonValue::Type::integer;
                v.unsigned_value = n;
                v.signed_value = static_cast<std::int64_t>(n);
                return v;
            }
        }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(first, last, d);
    if (ec != std::errc() || p != last) return fail("number out of range");
    v.type = JsonValue::Type::floating;
    v.floating = d;
    return v;
}

Result<unsigned> Cursor::hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        if (eof()) return fail("EOF while parsing a string");
        const unsigned char c = peek();
        unsigned d = 0;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return fail_peek("invalid escape");
        bump();
        value = value * 16 + d;
    }
    return value;
}

Result<std::string> Cursor::string_body() {
    std::string out;
    std::size_t run_start = pos_;
    auto flush_run = [&]() -> Status {
        const std::string_view run = s_.substr(run_start, pos_ - run_start);
        if (!is_valid_utf8(run)) return fail("invalid unicode code point");
        out.append(run);
        return {};
    };
    for (;;) {
        if (eof()) return fail("EOF while parsing a string");
        const unsigned char c = peek();
        if (c == '"') {
            if (auto s = flush_run(); !s) return err(s.error());
            bump();
            return out;
        }
        if (c < 0x20) {
            bump();
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c != '\\') {
            bump();
            continue;
        }
        if (auto s = flush_run(); !s) return err(s.error());
        bump();
        if (eof()) return fail("EOF while parsing a string");
        const unsigned char e = peek();
        bump();
        switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                auto first = hex4();
                if (!first) return err(first.error());
                unsigned cp = *first;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (eof()) return fail("EOF while parsing a string");
                    if (peek() != '\\') return fail_peek("unexpected end of hex escape");
                    bump();
                    if (eof()) return fail("EOF while parsing a string");
                    if (peek() != 'u') return fail_peek("unexpected end of hex escape");
                    bump();
                    auto second = hex4();
                    if (!second) return err(second.error());
                    if (*second < 0xDC00 || *second > 0xDFFF) return fail("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return fail("invalid escape");
        }
        run_start = pos_;
    }
}

Result<JsonValue> Cursor::array(int depth) {
    bump();  // '['
    if (depth + 1 >= kDepthLimit) return fail("recursion limit exceeded");
    JsonValue v;
    v.type = JsonValue::Type::array;
    skip_ws();
    if (eof()) return fail("EOF while parsing a list");
    if (peek() == ']') {
        bump();
        return v;
    }
    for (;;) {
        auto item = value(depth + 1);
        if (!item) return err(item.error());
        v.items.push_back(std::move(item).value());
        skip_ws();
        if (eof()) return fail("EOF while parsing a list");
        if (peek() == ']') {
            bump();
            return v;
        }
        if (peek() != ',') return fail_peek("expected `,` or `]`");
        bump();
        skip_ws();
        if (eof()) return fail("EOF while parsing a value");
        if (peek() == ']') return fail_peek("trailing comma");
    }
}

Result<JsonValue> Cursor::object(int depth) {
    bump();  // '{'
    if (depth + 1 >= kDepthLimit) return fail("recursion limit exceeded");
    JsonValue v;
    v.type = JsonValue::Type::object;
    skip_ws();
    if (eof()) return fail("EOF while parsing an object");
    if (peek() == '}') {
        bump();
        return v;
    }
    for (;;) {
        if (peek() != '"') return fail_peek("key must be a string");
        bump();
        auto key = string_body();
        if (!key) return err(key.error());
        skip_ws();
        if (eof()) return fail("EOF while parsing an object");
        if (peek() != ':') return fail_peek("expected `:`");
        bump();
        auto member = value(depth + 1);
        if (!member) return err(member.error());
        v.members.emplace_back(std::move(key).value(), std::move(member).value());
        skip_ws();
        if (eof()) return fail("EOF while parsing an object");
        if (peek() == '}') {
            bump();
            return v;
        }
        if (peek() != ',') return fail_peek("expected `,` or `}`");
        bump();
        skip_ws();
        if (eof()) return fail("EOF while parsing a value");
        if (peek() == '}') return fail_peek("trailing comma");
    }
}

Result<JsonValue> Cursor::value(int depth) {
    skip_ws();
    if (eof()) return fail("EOF while parsing a value");
    switch (peek()) {
        case 'n': return literal("null", JsonValue{});
        case 't': {
            JsonValue v;
            v.type = JsonValue::Type::boolean;
            v.boolean = true;
            return literal("true", std::move(v));
        }
        case 'f': {
            JsonValue v;
            v.type = JsonValue::Type::boolean;
            return literal("false", std::move(v));
        }
        case '"': {
            bump();
            auto text = string_body();
            if (!text) return err(text.error());
            JsonValue v;
            v.type = JsonValue::Type::string;
            v.text = std::move(text).value();
            return v;
        }
        case '[': return array(depth);
        case '{': return object(depth);
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
            return fail_peek("expected value");
    }
}

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

std::string float_text(double d) {
    char buf[400];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string text = ec == std::errc() ? std::string(buf, p) : std::to_string(d);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string describe_json_value(const JsonValue& v) {
    switch (v.type) {
        case JsonValue::Type::null: return "null";
        case JsonValue::Type::boolean: return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
        case JsonValue::Type::integer:
            return "integer `" + (v.negative ? std::to_string(v.signed_value) : std::to_string(v.unsigned_value)) + "`";
        case JsonValue::Type::floating: return "floating point `" + float_text(v.floating) + "`";
        case JsonValue::Type::string: return "string " + debug_quoted(v.text);
        case JsonValue::Type::array: return "sequence";
        case JsonValue::Type::object: return "map";
    }
    return "null";
}

std::string invalid_type_text(const JsonValue& found, std::string_view expected) {
    std::string text = "invalid type: " + describe_json_value(found) + ", expected ";
    text.append(expected);
    return text;
}

TaggedBodyReader::TaggedBodyReader(std::string_view body, std::string_view family,
                                   std::span<const std::string_view> tags)
    : body_(body), family_(family), tags_(tags) {}

Result<TaggedBody> TaggedBodyReader::read() {
    Cursor c(body_);
    c.skip_ws();
    if (c.eof()) return c.fail("EOF while parsing a value");
    if (c.peek() != '{') {
        auto v = c.value(0);
        if (!v) return err(v.error());
        return c.fail(invalid_type_text(*v, "internally tagged enum " + std::string(family_)));
    }
    c.bump();
    TaggedBody out;
    bool have_tag = false;
    c.skip_ws();
    if (c.eof()) return c.fail("EOF while parsing an object");
    if (c.peek() != '}') {
        for (;;) {
            if (c.peek() != '"') return c.fail_peek("key must be a string");
            c.bump();
            auto key = c.string_body();
            if (!key) return err(key.error());
            if (*key == "kind" && have_tag) return c.fail("duplicate field `kind`");
            c.skip_ws();
            if (c.eof()) return c.fail("EOF while parsing an object");
            if (c.peek() != ':') return c.fail_peek("expected `:`");
            c.bump();
            auto v = c.value(1);
            if (!v) return err(v.error());
            if (*key == "kind") {
                if (v->type != JsonValue::Type::string) return c.fail(invalid_type_text(*v, "variant identifier"));
                bool known = false;
                for (auto t : tags_) known = known || t == v->text;
                if (!known) {
                    std::string text = "unknown variant `" + v->text + "`, expected one of ";
                    for (std::size_t i = 0; i < tags_.size(); ++i) {
                        if (i) text += ", ";
                        text.append("`").append(tags_[i]).append("`");
                    }
                    return c.fail(std::move(text));
                }
                out.tag = v->text;
                have_tag = true;
            } else {
                out.members.emplace_back(std::move(key).value(), std::move(v).value());
            }
            c.skip_ws();
            if (c.eof()) return c.fail("EOF while parsing an object");
            if (c.peek() == '}') break;
            if (c.peek() != ',') return c.fail_peek("expected `,` or `}`");
            c.bump();
            c.skip_ws();
            if (c.eof()) return c.fail("EOF while parsing a value");
            if (c.peek() == '}') return c.fail_peek("trailing comma");
        }
    }
    c.bump();  // '}'
    pos_ = c.pos();
    if (!have_tag) return c.fail("missing field `kind`");
    return out;
}

Status TaggedBodyReader::finish() {
    Cursor c(body_, pos_);
    c.skip_ws();
    if (!c.eof()) return c.fail_peek("trailing characters");
    return {};
}

}  // namespace kestil::fast_index
