// The rows behind the cached render of an edited photo: where the photo lies with its stored edit
// and file identity (library.db), and the one cached JPEG per photo in table `edited` (thumbs.db),
// valid only under the key it was stored with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/sqlite.h"

namespace kestil::store::edits {

struct EditedPhoto {
    std::string folder_path;
    std::string file_name;
    std::string edit;  // stored text
    std::int64_t size = 0;
    std::int64_t mtime = 0;
};

// Nothing when there is no such media or it has no edit. A column of an unexpected type fails.
db::SqlResult<std::optional<EditedPhoto>> read_edited_photo(db::Connection& library, std::int64_t media_id);

// The stored JPEG when its row carries `key`; nothing otherwise (no row, or a stale one).
db::SqlResult<std::optional<std::vector<std::uint8_t>>> read_edited_render(db::Connection& thumbs,
                                                                           std::int64_t media_id,
                                                                           const std::string& key);

// Replaces the photo's row.
db::SqlStatus store_edited_render(db::Connection& thumbs, std::int64_t media_id, const std::string& key,
                                  const std::vector<std::uint8_t>& jpeg);

}  // namespace kestil::store::edits
