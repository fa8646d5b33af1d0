// Where the files of media rows lie: the folder's path joined with the media's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "library/db.h"
#include "library/sqlite.h"

namespace kestil::store::media {

// The file of media `media_id`; nothing without a media row.
db::SqlResult<std::optional<std::string>> media_file_path(db::Connection& conn, std::int64_t media_id);

// The same over a read-only connection of its own; the error is the database error's text.
Result<std::optional<std::string>> media_file_path(const DataPaths& paths, std::int64_t media_id);

struct MediaLocation {
    std::string folder;    // the folder's path as stored
    std::string filename;  // the file's name inside it
    std::string path() const;
};

// The location of a photo or video of a managed folder; nothing for an unknown id, another kind
// or an unmanaged folder.
db::SqlResult<std::optional<MediaLocation>> managed_media_location(db::Connection& conn, std::int64_t media_id);

struct MediaName {
    std::int64_t id = 0;
    std::string filename;
};

// The photos of the folders `folder_ids` that are no duplicates, bound in chunks (a library may
// have more folders than one statement takes parameters).
db::SqlResult<std::vector<MediaName>> photos_in_folders(db::Connection& conn, const std::vector<std::int64_t>& folder_ids);

struct VideoFile {
    std::string path;
    std::optional<std::int64_t> duration_ms;
};

// The file and duration of video `media_id`; nothing when it is no video row.
db::SqlResult<std::optional<VideoFile>> video_file(db::Connection& conn, std::int64_t media_id);

// The files of every video row.
db::SqlResult<std::vector<std::string>> video_file_paths(db::Connection& conn);

}  // namespace kestil::store::media
