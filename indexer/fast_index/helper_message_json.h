// The reader of the helper channel's message bodies: one JSON object tagged by its member
// "kind", decoded strictly and with fixed error texts, so both ends of the channel report a bad
// message in the same words. Faults met while reading the text (syntax, the tag, trailing bytes,
// nesting deeper than 127 levels inside the body's object) end with " at line L column C";
// faults of the members, which the caller checks afterwards, carry no position.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/strict_json_cursor.h"
#include "common/result.h"

namespace kestil::fast_index {

struct JsonValue {
    enum class Type { null, boolean, integer, floating, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    bool negative = false;       // integer: below zero (then `signed_value` holds it)
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double floating = 0;
    std::string text;            // string
    std::vector<JsonValue> items;                              // array
    std::vector<std::pair<std::string, JsonValue>> members;    // object, in body order
};

// What a value is, as the texts name it: null, boolean `true`, integer `5`, floating point
// `1.5`, string "text", sequence, map.
std::string describe_json_value(const JsonValue& v);

// "invalid type: <found>, expected <what>"
std::string invalid_type_text(const JsonValue& found, std::string_view expected);

struct TaggedBody {
    std::string tag;
    std::vector<std::pair<std::string, JsonValue>> members;  // every member but "kind"
};

class TaggedBodyReader {
public:
    // `family` names the message family in texts ("Request"); `tags` are its tags, in order.
    TaggedBodyReader(std::string_view body, std::string_view family, std::span<const std::string_view> tags);

    // Reads the object up to its closing brace: the tag is checked as soon as it is read.
    Result<TaggedBody> read();
    // After the caller has matched the members: only white space may follow the object.
    Status finish();

private:
    StrictJsonCursor cursor_;
    std::string_view family_;
    std::span<const std::string_view> tags_;
};

}  // namespace kestil::fast_index
