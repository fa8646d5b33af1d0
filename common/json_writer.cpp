/*
 * Builds compact JSON by appending to a single string, with no tree in between. Each key and value
 * first goes through before_value, which decides from two pieces of state whether a comma is due:
 * a stack with one flag per open container, and a flag saying that a key has just been written.
 * Nothing checks the structure, so callers must pair each begin with its matching end and follow
 * each key with one value. The string and float helpers also work without a writer.
 */
#include "common/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kestil {

void append_json_string(std::string& out, std::string_view v) {
    out.push_back('"');
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, pass
    // the `c < 0x20` test and be escaped. As it is, UTF-8 sequences are copied byte by byte,
    // without being checked.
    for (unsigned char c : v) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

namespace {
// The shortest digits that read back to the same value. A whole value keeps a fractional
// part ("1.0", "100000.0" rather than "1" or "1e+05") so that it reads as a float again;
// only from 1e16 on, where the fixed form would spell out digits the value does not
// carry, does a whole value stay in exponent form.
template <class F>
std::string shortest(F v) {
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(v)) return "null";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    // For 100000.0 to_chars picks "1e+05"; the value is whole and below 1e16, so it is written
    // again as "100000" and gets ".0" below. 1e-07 is not whole and keeps its exponent.
    if (s.find('e') != std::string::npos && std::trunc(v) == v && std::fabs(v) < F(1e16)) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        s.assign(buf, r.ptr);
    }
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}
}  // namespace

std::string json_f32(float v) { return shortest(v); }
std::string json_f64(double v) { return shortest(v); }

// In an object with a and b, key a finds the flag true and writes no comma, its value only clears
// after_key_, and key b finds the flag false and writes one. At the top level the stack is empty,
// so a second value would follow the first with no separator.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_.push_back(',');
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_.push_back('{');
    first_.push_back(true);
    return *this;
}
// Needs an open container, since it pops its flag. The parent's flag was already cleared when this
// object began, so the next sibling gets its comma.
JsonWriter& JsonWriter::end_object() {
    out_.push_back('}');
    first_.pop_back();
    return *this;
}
JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    first_.push_back(true);
    return *this;
}
JsonWriter& JsonWriter::end_array() {
    out_.push_back(']');
    first_.pop_back();
    return *this;
}
JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_.push_back(':');
    // Set only after before_value has run for the key itself, so that the value after the colon is
    // the one that skips the comma.
    after_key_ = true;
    return *this;
}
JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}
JsonWriter& JsonWriter::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
    return *this;
}
JsonWriter& JsonWriter::integer(std::int64_t v) {
    before_value();
    out_ += std::to_string(v);
    return *this;
}
JsonWriter& JsonWriter::unsigned_integer(std::uint64_t v) {
    before_value();
    out_ += std::to_string(v);
    return *this;
}
JsonWriter& JsonWriter::f32(float v) {
    before_value();
    out_ += json_f32(v);
    return *this;
}
JsonWriter& JsonWriter::f64(double v) {
    before_value();
    out_ += json_f64(v);
    return *this;
}
JsonWriter& JsonWriter::string(std::string_view v) {
    before_value();
    append_json_string(out_, v);
    return *this;
}
// The text is not checked: it must be exactly one complete value, or the surrounding JSON breaks.
JsonWriter& JsonWriter::raw(std::string_view json) {
    before_value();
    out_ += json;
    return *this;
}

}  // namespace kestil
