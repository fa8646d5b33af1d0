// What browsing reads of a stored photo edit: the crop (for the grid's aspect) and the "edit" and
// "filter" members of the media details, both through the edit subsystem's reader.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_writer.h"

namespace kestil::browse {

struct EditCrop {
    double left = 0, top = 0, right = 1, bottom = 1;
};

// The crop of a stored edit, or nothing when the text cannot be read or has no usable crop.
// Values are clamped to 0..1 and a crop narrower than 0.01 either way is ignored (a stored text
// that skipped normalisation would otherwise make the aspect infinite or zero).
std::optional<EditCrop> stored_edit_crop(std::string_view edit_json);

// Writes the members "edit" and "filter" of the media details for a stored edit text
// (absent when the media has none).
using EditFieldsWriter = std::function<void(JsonWriter& w, const std::optional<std::string>& edit_json)>;

// "edit": the stored edit in its ordered form ({} when absent or unreadable); "filter": its live
// preview filter, or null.
void write_stored_edit_fields(JsonWriter& w, const std::optional<std::string>& edit_json);

}  // namespace kestil::browse
