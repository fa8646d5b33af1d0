// Readers of the stored edit for the grid and the media details.
#include "app/browse/edit_view.h"

#include <algorithm>
#include <cmath>

#include "edit/model/edit_reader.h"
#include "edit/preview/edit_tables.h"

namespace kestil::browse {

std::optional<EditCrop> stored_edit_crop(std::string_view edit_json) {
    auto edit = edit::parse_edit(edit_json);
    if (!edit || !edit->crop) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) v[i] = std::clamp((*edit->crop)[i], 0.0, 1.0);
    // Clamping comes first, so a crop from -0.5 to 0.005 counts as 0 to 0.005 and is ignored.
    // Swapped edges give a negative size and are ignored too.
    if (v[2] - v[0] < 0.01 || v[3] - v[1] < 0.01) return std::nullopt;
    return EditCrop{v[0], v[1], v[2], v[3]};
}

void write_stored_edit_fields(JsonWriter& w, const std::optional<std::string>& edit_json) {
    const auto details = edit::stored_edit_details(edit_json);
    // raw() takes text that is already JSON, so both details must be complete JSON values.
    w.key("edit").raw(details.edit);
    w.key("filter").raw(details.filter);
}

}  // namespace kestil::browse
