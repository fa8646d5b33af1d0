// The rows the writers of photo user data read and change: which media of a managed folder an id
// names, the stored rotation, where a media's sidecar entry lives, and the one transaction that
// stores a rating, star, tag or rotation together with the folders' recorded sidecar times.
// Statements, bindings and column reads stay here; the writers (userdata/writers) own the locks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "library/sqlite.h"

namespace kestil::store::media {

// A media row of a managed folder.
struct ManagedFile {
    std::int64_t media_id = 0;
    std::int64_t folder_id = 0;
    std::string folder_path;
    std::string file_name;
};

// One entry per id that names media in a managed folder, in the order of `ids` (an id given twice
// comes twice); other ids are left out.
db::SqlResult<std::vector<ManagedFile>> managed_files(db::Connection& conn, std::span<const std::int64_t> ids);

// A media row of a managed folder with its stored rotation.
struct ManagedRotation {
    std::int64_t media_id = 0;
    std::string folder_path;
    std::string file_name;
    std::optional<std::int64_t> rotate;  // none when the stored value is not an integer
};

// As managed_files, with the rotation instead of the folder id.
db::SqlResult<std::vector<ManagedRotation>> managed_rotations(db::Connection& conn, std::span<const std::int64_t> ids);

// The folder path and file name of media `media_id`, whatever its folder; nothing without a row.
struct MediaEntry {
    std::string folder_path;
    std::string file_name;
};
db::SqlResult<std::optional<MediaEntry>> media_entry(db::Connection& conn, std::int64_t media_id);

// What a user-data write stores in each media row.
struct SetRating {
    std::uint8_t rating = 0;  // the star becomes set exactly when the rating is above 0
};
struct SetStar {
    bool star = false;  // starring keeps a rating of 1..5 and raises 0 to 1; clearing clears the rating
};
struct ChangeTag {
    std::string tag;
    bool add = false;
};
struct SetRotations {
    std::map<std::int64_t, std::uint16_t> by_id;  // an id without an entry gets 0
};
using UserDataChange = std::variant<SetRating, SetStar, ChangeTag, SetRotations>;

// One folder of a write: its media in order, and the sidecar time to record for it (none: the
// folder row is left as it is; an inner none stores NULL).
struct UserDataFolder {
    std::int64_t folder_id = 0;
    std::optional<std::optional<std::int64_t>> sidecar_time;
    std::vector<std::int64_t> media_ids;
};

// In one transaction begun deferred (the caller holds the library writer lock): folder by folder,
// the recorded sidecar time, then the change of each member's row. The first error rolls every
// row back and is returned.
db::SqlStatus write_user_data_rows(db::Connection& conn, const std::vector<UserDataFolder>& folders,
                                   const UserDataChange& change);

}  // namespace kestil::store::media
