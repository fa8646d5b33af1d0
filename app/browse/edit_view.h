// What browsing reads of a stored photo edit: the crop (for the grid's aspect) and
// the "edit" and "filter" members of the media details. Edits themselves belong to
// the edit subsystem; these are small readers of the stored JSON until its own
// reader and preview filter can be called in their place.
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

// The crop of a stored edit, or nothing when the text cannot be read or has no
// usable crop. Values are clamped to 0..1 and a crop narrower than 0.01 either way
// is ignored (it would make the aspect infinite or zero).
std::optional<EditCrop> stored_edit_crop(std::string_view edit_json);

// Writes the members "edit" and "filter" of the media details for a stored edit text
// (absent when the media has none).
using EditFieldsWriter = std::function<void(JsonWriter& w, const std::optional<std::string>& edit_json)>;

// The stand-in writer: "edit" is the stored object as it is (an empty object when
// absent or unreadable) and "filter" is null.
void write_stored_edit_fields(JsonWriter& w, const std::optional<std::string>& edit_json);

}  // namespace kestil::browse
