// The automatic fixes of one photo: colour gains and/or a contrast stretch measured on its cached
// thumbnail (whatever thumbnail is stored, never the photo file), written into the edit the page
// sent, which is then normalised and returned. Nothing is stored; only reads, on a read-only
// connection of its own, so any number of calls may run at once and beside the writers.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "edit/model/edit.h"
#include "library/db.h"

namespace kestil::edit {

// `color` and `contrast` of the result are overwritten when asked for (possibly with nothing, when
// the thumbnail has too few usable pixels); the contrast is measured after the result's gains.
// Errors: kNoThumbnailText, the database error, or the decoder's error.
Result<Edit> auto_edit_analysis(const DataPaths& paths, std::int64_t media_id, bool contrast, bool color,
                                const Edit& edit);

inline constexpr const char* kNoThumbnailText = "no thumbnail";

}  // namespace kestil::edit
