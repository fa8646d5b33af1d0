// A small JSON tree over the strict cursor that keeps every value and names its faults in fixed
// words. Bodies are at most 32 MiB and nest at most 127 levels, so recursion is bounded.
#include "indexer/fast_index/helper_message_json.h"

#include <charconv>
#include <cstdio>


namespace kestil::fast_index {

namespace {

// The body's object is level 1: what it holds may nest down to level 127.
constexpr StrictJsonStyle kBodyStyle{.max_depth = 127};

// Arrays and objects read their parts through this function and it calls them in turn, so it has
// to be declared first. The readers stop at the first fault and pass it up unchanged. They use
// `peek_error` when a character is there but is the wrong one, and `error` when the text has ended
// or something already read is at fault.
Result<JsonValue> read_value(StrictJsonCursor& c);

// The caller has peeked the '[' but not consumed it. The loop consumes each comma and looks at
// what follows before reading again, so `[1,]` is reported as a trailing comma and not as a
// missing value.
Result<JsonValue> read_array(StrictJsonCursor& c) {
    c.advance();  // '['
    // `enter` counts one more nesting level and fails past the limit. Each successful return must
    // pair it with `leave`, or sibling arrays would add up as if they were nested. Error returns
    // skip it because reading ends there.
    if (auto s = c.enter(); !s) return err(std::move(s).error());
    JsonValue v;
    v.type = JsonValue::Type::array;
    auto next = c.peek();
    if (!next) return err(c.error("EOF while parsing a list"));
    if (*next == ']') {
        c.advance();
        c.leave();
        return v;
    }
    for (;;) {
        auto item = read_value(c);
        if (!item) return err(item.error());
        v.items.push_back(std::move(item).value());
        next = c.peek();
        if (!next) return err(c.error("EOF while parsing a list"));
        if (*next == ']') {
            c.advance();
            c.leave();
            return v;
        }
        if (*next != ',') return err(c.peek_error("expected `,` or `]`"));
        c.advance();
        next = c.peek();
        if (!next) return err(c.error("EOF while parsing a value"));
        if (*next == ']') return err(c.peek_error("trailing comma"));
    }
}

// Works like `read_array`, with a string key and a colon before each value. `{}` is accepted by
// the early return, while `{"a":1,}` is refused as a trailing comma.
Result<JsonValue> read_object(StrictJsonCursor& c) {
    c.advance();  // '{'
    if (auto s = c.enter(); !s) return err(std::move(s).error());
    JsonValue v;
    v.type = JsonValue::Type::object;
    auto next = c.peek();
    if (!next) return err(c.error("EOF while parsing an object"));
    if (*next == '}') {
        c.advance();
        c.leave();
        return v;
    }
    for (;;) {
        // A character is known to be present here: the first round follows the check for '}',
        // later rounds the check after the comma. So this test fails on a wrong character, not on
        // the end of the text.
        if (c.peek() != '"') return err(c.peek_error("key must be a string"));
        auto key = c.read_string();
        if (!key) return err(key.error());
        next = c.peek();
        if (!next) return err(c.error("EOF while parsing an object"));
        if (*next != ':') return err(c.peek_error("expected `:`"));
        c.advance();
        auto member = read_value(c);
        if (!member) return err(member.error());
        // Repeated keys are not refused at this level: `{"a":1,"a":2}` gives two members in body
        // order.
        v.members.emplace_back(std::move(key).value(), std::move(member).value());
        next = c.peek();
        if (!next) return err(c.error("EOF while parsing an object"));
        if (*next == '}') {
            c.advance();
            c.leave();
            return v;
        }
        if (*next != ',') return err(c.peek_error("expected `,` or `}`"));
        c.advance();
        next = c.peek();
        if (!next) return err(c.error("EOF while parsing a value"));
        if (*next == '}') return err(c.peek_error("trailing comma"));
    }
}

// `read_value` picks the word by its first letter alone, so the cursor still has to match all of
// it. `v` is the value prepared for that word and is returned only when the match succeeds.
Result<JsonValue> read_literal(StrictJsonCursor& c, std::string_view word, JsonValue v) {
    if (auto s = c.read_literal(word); !s) return err(std::move(s).error());
    return v;
}

// Fills both integer fields whatever the sign, so a reader must look at `negative` before choosing
// one.
Result<JsonValue> read_number(StrictJsonCursor& c) {
    auto n = c.read_number();
    if (!n) return err(std::move(n).error());
    JsonValue v;
    if (auto* u = std::get_if<std::uint64_t>(&*n)) {
        v.type = JsonValue::Type::integer;
        v.unsigned_value = *u;
        // Above INT64_MAX this wraps: 18446744073709551615 is stored here as -1 with `negative`
        // still false. Code that uses `signed_value` must check the range first, as `facts_of`
        // does.
        v.signed_value = static_cast<std::int64_t>(*u);
    } else if (auto* i = std::get_if<std::int64_t>(&*n)) {
        v.type = JsonValue::Type::integer;
        v.negative = *i < 0;
        v.signed_value = *i;
        // For a negative number the unsigned field holds the wrapped value, so -1 becomes
        // 18446744073709551615. It is meaningful only when `negative` is false.
        v.unsigned_value = static_cast<std::uint64_t>(*i);
    } else {
        v.type = JsonValue::Type::floating;
        v.floating = std::get<double>(*n);
    }
    return v;
}

// Chooses the reader from the first character without consuming it, since each reader expects to
// find its own opening character still there.
Result<JsonValue> read_value(StrictJsonCursor& c) {
    auto next = c.peek();
    if (!next) return err(c.error("EOF while parsing a value"));
    switch (*next) {
        case 'n': return read_literal(c, "null", JsonValue{});
        case 't': {
            JsonValue v;
            v.type = JsonValue::Type::boolean;
            v.boolean = true;
            return read_literal(c, "true", std::move(v));
        }
        case 'f': {
            JsonValue v;
            v.type = JsonValue::Type::boolean;
            return read_literal(c, "false", std::move(v));
        }
        case '"': {
            auto text = c.read_string();
            if (!text) return err(text.error());
            JsonValue v;
            v.type = JsonValue::Type::string;
            v.text = std::move(text).value();
            return v;
        }
        case '[': return read_array(c);
        case '{': return read_object(c);
        default:
            // Only a minus sign or a digit can begin a number, so `+1` and `.5` end in "expected
            // value".
            if (*next == '-' || (*next >= '0' && *next <= '9')) return read_number(c);
            return err(c.peek_error("expected value"));
    }
}

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    // The bytes are taken as unsigned so that those from 0x80 up, the parts of multi-byte UTF-8
    // characters, fail the `< 0x20` test and are copied as they are. As negative chars they would
    // be escaped one by one.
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
    // Fixed notation writes out every place, so the largest doubles need 309 digits and the
    // smallest over 320 characters. A buffer of the usual number size would not hold them.
    char buf[400];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string text = ec == std::errc() ? std::string(buf, p) : std::to_string(d);
    // Keeps a whole floating value distinct from an integer in the text: 2 is printed as `2.0`,
    // while 1.5 is left alone.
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

// `family_` and `tags_` are views, so what they refer to must outlive the reader. `decode` passes
// string literals and constant arrays.
TaggedBodyReader::TaggedBodyReader(std::string_view body, std::string_view family,
                                   std::span<const std::string_view> tags)
    : cursor_(body, kBodyStyle), family_(family), tags_(tags) {}

// Call this once, before `finish`, as both move along the same cursor. The body's object is read
// here and not by `read_object`, so that a bad tag is refused before the rest of the text is read.
Result<TaggedBody> TaggedBodyReader::read() {
    StrictJsonCursor& c = cursor_;
    auto next = c.peek();
    if (!next) return err(c.error("EOF while parsing a value"));
    if (*next != '{') {
        // The wrong value is read in full before it is refused, so a syntax fault inside it is
        // reported first and the text can describe it. The body `5` gives "invalid type: integer
        // `5`, expected internally tagged enum Request".
        auto v = read_value(c);
        if (!v) return err(v.error());
        return err(c.error(invalid_type_text(*v, "internally tagged enum " + std::string(family_))));
    }
    c.advance();
    if (auto s = c.enter(); !s) return err(std::move(s).error());
    TaggedBody out;
    bool have_tag = false;
    next = c.peek();
    if (!next) return err(c.error("EOF while parsing an object"));
    if (*next != '}') {
        for (;;) {
            if (c.peek() != '"') return err(c.peek_error("key must be a string"));
            auto key = c.read_string();
            if (!key) return err(key.error());
            // Tested before the second value is read, so the duplicate is reported even when that
            // value is malformed. Repeats of other names are kept here and left to `MemberSlot`.
            if (*key == "kind" && have_tag) return err(c.error("duplicate field `kind`"));
            next = c.peek();
            if (!next) return err(c.error("EOF while parsing an object"));
            if (*next != ':') return err(c.peek_error("expected `:`"));
            c.advance();
            auto v = read_value(c);
            if (!v) return err(v.error());
            if (*key == "kind") {
                if (v->type != JsonValue::Type::string) return err(c.error(invalid_type_text(*v, "variant identifier")));
                bool known = false;
                for (auto t : tags_) known = known || t == v->text;
                if (!known) {
                    std::string text = "unknown variant `" + v->text + "`, expected one of ";
                    for (std::size_t i = 0; i < tags_.size(); ++i) {
                        if (i) text += ", ";
                        text.append("`").append(tags_[i]).append("`");
                    }
                    return err(c.error(text));
                }
                out.tag = v->text;
                have_tag = true;
            } else {
                // Members that come before "kind" are stored in the same way, so the tag may stand
                // anywhere in the object.
                out.members.emplace_back(std::move(key).value(), std::move(v).value());
            }
            next = c.peek();
            if (!next) return err(c.error("EOF while parsing an object"));
            if (*next == '}') break;
            if (*next != ',') return err(c.peek_error("expected `,` or `}`"));
            c.advance();
            next = c.peek();
            if (!next) return err(c.error("EOF while parsing a value"));
            if (*next == '}') return err(c.peek_error("trailing comma"));
        }
    }
    // Both ways here, the empty object and the `break`, have only peeked at the closing brace.
    c.advance();  // '}'
    c.leave();
    // Known only once the object is closed, so any syntax fault in it is reported in preference to
    // the missing tag.
    if (!have_tag) return err(c.error("missing field `kind`"));
    return out;
}

// Separate from `read` so that the caller can match the members in between: a bad member is then
// reported before stray text after the object.
Status TaggedBodyReader::finish() {
    if (cursor_.peek()) return err(cursor_.peek_error("trailing characters"));
    return {};
}

}  // namespace kestil::fast_index
