// The scrub sprite of a video for the thumb protocol: the stored sheet, or one built and stored on the
// spot, with a failure for an unchanged file remembered.
#include "indexer/video/sprite_store.h"

#include "indexer/video/busy_media.h"
#include "indexer/video/video_file_state.h"
#include "library/schema.h"
#include "library/store/media/media_files.h"
#include "library/store/thumbs/thumb_cache_rows.h"
#include "media/video/video_sprite.h"

namespace kestil::video {

namespace {

// Three outcomes: an error for a database failure, an empty optional when there is no such video,
// or the row. The connection closes on return, so it is not held during the ffmpeg run.
Result<std::optional<store::media::VideoFile>> read_video_row(const DataPaths& paths, std::int64_t media_id) {
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto row = store::media::video_file(*conn, media_id);
    if (!row) return err(row.error().message);
    return std::move(*row);
}

}  // namespace

Result<std::vector<std::uint8_t>> video_sprite(const FfmpegTool& ff, const DataPaths& paths,
                                               std::int64_t media_id) {
    {
        // The inner block closes this read-only connection before the slow build starts and the
        // cache is opened again for writing.
        auto cache = db::open_read_only(paths.thumbs_db);
        if (!cache) return err(cache.error().display());
        auto stored = store::thumbs::read_sprite_blob(*cache, media_id);
        if (!stored) return err(stored.error().message);
        if (*stored) return std::move(**stored);
    }
    auto row = read_video_row(paths, media_id);
    if (!row) return err(std::move(row).error());
    if (!*row) return err("not a video: " + std::to_string(media_id));
    const std::string& path = (*row)->path;

    // Taken before the build, so a failure is filed under the state the file had beforehand. If
    // the file changes during the run, the next call sees a different state and tries again.
    auto state = video_file_state(path);
    if (!state) return err(std::move(state).error());
    if (busy_media_path_matches(media_id, path, *state))
        return err("sprite generation already failed for unchanged video: " + std::to_string(media_id));

    auto sprite = video_sprite_frames(ff, path, (*row)->duration_ms, nullptr);
    if (!sprite) {
        // Just a failed build is remembered. A database error further down leaves no entry, so the
        // next request builds again.
        busy_media_registry_update(media_id, path, *state);
        return err(std::move(sprite).error());
    }
    auto cache = db::open_thumb_cache_db(paths.thumbs_db);
    if (!cache) return err(cache.error().display());
    if (auto stored = store::thumbs::insert_sprite(*cache, media_id, sprite->jpeg, sprite->sample_duration_ms); !stored)
        return err(stored.error().message);
    // Comes after the insert, once a stored sheet exists to answer later requests.
    release_busy_media(media_id);
    // The bytes may be moved out now because the insert above was their last other use.
    return std::move(sprite->jpeg);
}

Result<std::vector<std::uint8_t>> video_sprite(const DataPaths& paths, std::int64_t media_id) {
    return video_sprite(process_ffmpeg(), paths, media_id);
}

}  // namespace kestil::video
