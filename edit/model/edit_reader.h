// Reading edit records from JSON. The record is content: keys it does not know are
// skipped with their values, missing keys take their defaults. Every number must be a
// JSON number (integers included); the optional fields accept null as absent; fixed-size
// arrays must have exactly their length; the red-eye and retouch lists hold at most
// kMaxRedEyeAreas and kMaxRetouchSpots entries. Any error fails the whole read.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "edit/model/edit.h"

namespace kestil::edit {

// From text (stored columns, history lists): the whole text is one JSON value, and a key
// repeated in one object is an error.
Result<Edit> parse_edit(std::string_view text);
Result<std::vector<Edit>> parse_edit_list(std::string_view text);

// From a value the dispatcher has already parsed (a repeated key kept its last value).
Result<Edit> read_edit_value(const nlohmann::json& value);
Result<std::vector<Edit>> read_edit_list_value(const nlohmann::json& value);

// The `history` argument of a save: null gives none; otherwise an object with both
// members `past` and `future` (others ignored) or a two-element array [past, future].
Result<std::optional<EditHistory>> read_edit_history_value(const nlohmann::json& value);

}  // namespace kestil::edit
