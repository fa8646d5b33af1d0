// What a thumbnail run reads to choose its jobs: the candidates of library.db (media of managed
// folders, in grid order) and, from thumbs.db, the recorded failures and which media already have
// a thumbnail of a given revision or a sprite. A column of an unexpected type ends the read with
// an error that names it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/sqlite.h"

namespace kestil::store::thumbs {

struct FailureRow {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t decoder_rev = 0;
    std::int64_t error_class = 0;
};
using FailureMap = std::unordered_map<std::int64_t, FailureRow>;
using IdSet = std::unordered_set<std::int64_t>;

struct Candidate {
    std::int64_t media_id = 0;
    std::string folder_path;
    std::string filename;
    std::int64_t kind = 0;
    std::optional<std::int64_t> duration_ms;
    std::int64_t size = 0;
    std::optional<std::int64_t> mtime_ns;
};

// Every row of thumb_failure by media id.
db::SqlResult<FailureMap> thumb_failures(db::Connection& thumbs);

// The candidates of every managed folder, or of managed folder `folder_id`; duplicates count only
// while they carry user work.
db::SqlResult<std::vector<Candidate>> candidates(db::Connection& library, std::optional<std::int64_t> folder_id);
// The candidates among `ids` (one statement, so a short list): managed and no duplicates.
db::SqlResult<std::vector<Candidate>> candidates_among(db::Connection& library, std::span<const std::int64_t> ids);

// The ids of media `folder_id`, whatever the folder.
db::SqlResult<std::vector<std::int64_t>> media_ids_of_folder(db::Connection& library, std::int64_t folder_id);

// The media with a thumb row of revision `min_rev` or later: of all, or among `ids` (one statement
// for a short list; `_in_chunks` binds any length in chunks).
db::SqlResult<IdSet> thumbs_from_revision(db::Connection& thumbs, std::int64_t min_rev);
db::SqlResult<IdSet> thumbs_from_revision_among(db::Connection& thumbs, std::span<const std::int64_t> ids,
                                                std::int64_t min_rev);
db::SqlResult<IdSet> thumbs_from_revision_in_chunks(db::Connection& thumbs, std::span<const std::int64_t> ids,
                                                    std::int64_t min_rev);

// The media with a sprite row: of all, or among `ids` (as above).
db::SqlResult<IdSet> all_sprites(db::Connection& thumbs);
db::SqlResult<IdSet> sprites_among(db::Connection& thumbs, std::span<const std::int64_t> ids);
db::SqlResult<IdSet> sprites_in_chunks(db::Connection& thumbs, std::span<const std::int64_t> ids);

}  // namespace kestil::store::thumbs
