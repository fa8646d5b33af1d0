// Reads JSON text into nlohmann::json when the text must hold exactly one value (white space
// may follow) and no object may repeat a key; nlohmann's own parse keeps the last of a repeated
// key. Stored edit texts are read this way.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kestil {

// The error names the problem with its line and column.
Result<nlohmann::json> parse_json_strict(std::string_view text);

}  // namespace kestil
