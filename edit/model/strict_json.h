// Reads JSON text that must hold exactly one value (white space may follow) and in which
// no object repeats a key. Stored edit texts are read this way; command arguments are not
// (the dispatcher's parse keeps the last of a repeated key).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kestil::edit {

// The error names the problem with its line and column.
Result<nlohmann::json> parse_json_strict(std::string_view text);

}  // namespace kestil::edit
