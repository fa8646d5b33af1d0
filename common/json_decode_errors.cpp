// Wording of decoding errors shared by the typed JSON decoders.
#include "common/json_decode_errors.h"

#include "common/json_writer.h"

namespace kestil::json_decode {

// Both arguments go in verbatim, so `unexpected` must already be worded by a describe_ function or
// a kDescribe constant: describe_bool(true) with "a string" gives "invalid type: boolean `true`,
// expected a string".
std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_struct_length(std::size_t n, std::string_view struct_name, std::size_t fields) {
    return "invalid length " + std::to_string(n) + ", expected struct " + std::string(struct_name) + " with " +
           std::to_string(fields) + " elements";
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

// Expected names appear in the order given, with the comma placed before each name but the first.
// A single name still reads "expected one of `a`".
std::string unknown_variant(std::string_view got, std::initializer_list<std::string_view> expected) {
    std::string out = "unknown variant `" + std::string(got) + "`, expected one of ";
    bool first = true;
    for (auto name : expected) {
        if (!first) out += ", ";
        first = false;
        out.push_back('`');
        out.append(name);
        out.push_back('`');
    }
    return out;
}

std::string describe_integer(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
// Kept apart from the signed form because a value above the int64 maximum would not survive the
// conversion; the wording is the same.
std::string describe_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
// json_f64 keeps whole values recognisable as floats, so 3.0 reads "floating point `3.0`"; NaN and
// infinities read "floating point `null`".
std::string describe_float(double v) { return "floating point `" + json_f64(v) + "`"; }
std::string describe_bool(bool v) { return std::string("boolean `") + (v ? "true" : "false") + "`"; }

// The value is quoted and escaped as JSON rather than put in backticks, so a line break in it
// shows as \n and the message stays on one line.
std::string describe_string(std::string_view v) {
    std::string out = "string ";
    append_json_string(out, v);
    return out;
}

}  // namespace kestil::json_decode
