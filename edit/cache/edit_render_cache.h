// The small picture of an edited photo that the grid shows: a JPEG whose long side is at most 256,
// rendered with the stored edit and kept in table `edited` of thumbs.db, one row per photo. The row
// is bound to the edit and to the file's size and modification time as scanned, so a changed edit
// or a changed file renders anew, and a request whose key matches only reads.
//
// The user's quarter-turn rotation is not applied (the page turns the picture itself). No lock is
// taken; two requests for the same photo may both render and store the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "library/db.h"

namespace kestil::edit {

inline constexpr std::uint32_t kEditRenderSide = 256;
inline constexpr int kEditRenderQuality = 80;

// The JPEG, or an error text: "not edited: <id>" when the media is unknown or has no edit, the
// edit reader's, the decoder's or the database's error otherwise. A render that cannot be stored is
// an error too (the bytes are not returned).
Result<std::vector<std::uint8_t>> cached_edit_render(const DataPaths& paths, std::int64_t media_id);

// "2|<edit>|<size>|<mtime>", the edit in its stored form: texts that hold the same edit share a key.
std::string edit_render_key(const std::string& stored_edit, std::int64_t size, std::int64_t mtime);

}  // namespace kestil::edit
