// Error texts of the typed JSON decoders (sidecar records, the roots file): one wording per kind
// of mismatch, so every decoder reports a wrong value the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kestil::json_decode {

// "invalid type: {unexpected}, expected {expected}"
std::string invalid_type(std::string_view unexpected, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}"
std::string invalid_value(std::string_view unexpected, std::string_view expected);
// "invalid length {n}, expected struct {name} with {fields} elements"
std::string invalid_struct_length(std::size_t n, std::string_view struct_name, std::size_t fields);
// "missing field `name`", "duplicate field `name`"
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "unknown variant `got`, expected one of `a`, `b`, `c`"
std::string unknown_variant(std::string_view got, std::initializer_list<std::string_view> expected);

// How an unexpected value is named in the texts above.
std::string describe_integer(std::int64_t v);
std::string describe_unsigned(std::uint64_t v);
std::string describe_float(double v);
std::string describe_string(std::string_view v);
std::string describe_bool(bool v);
inline constexpr std::string_view kDescribeNull = "null";
inline constexpr std::string_view kDescribeMap = "map";
inline constexpr std::string_view kDescribeSequence = "sequence";

}  // namespace kestil::json_decode
