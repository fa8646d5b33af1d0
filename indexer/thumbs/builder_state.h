// The records of the thumbnail build service: a queued job, the queue with its counters (all under
// the builder lock), and the result a worker hands the cache writer.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "media/imaging/thumbnail_build.h"
#include "indexer/video/video_file_state.h"

namespace kestil::thumbs {

// A thumbnail row is current from this revision on; the cache writer writes it.
inline constexpr std::int64_t kThumbRevision = 2;
// Revision of the decoders that failure rows were recorded with; other revisions are retried.
inline constexpr std::int64_t kDecoderRevision = 1;

enum class MediaKind : std::uint8_t { Photo = 0, Video = 1 };

struct ThumbnailJob {
    std::int64_t media_id = 0;
    std::string path;  // folder path joined with the file name
    MediaKind kind = MediaKind::Photo;
    std::optional<std::int64_t> duration_ms;  // videos only
    std::int64_t size = 0;
    std::optional<std::int64_t> mtime_ns;
    std::optional<VideoFileState> file_state;  // videos that could be opened when queued

    bool is_video() const { return kind == MediaKind::Video; }
};

struct BuilderState {
    std::deque<std::int64_t> queue;
    std::deque<std::int64_t> priority;  // replaced as a whole by the page's prioritize requests
    std::unordered_map<std::int64_t, ThumbnailJob> jobs;  // queued and not yet taken
    std::unordered_set<std::int64_t> pending_ids;         // queued, building or waiting to be written
    std::unordered_map<std::int64_t, VideoFileState> failed_videos;
    unsigned running_videos = 0;
    unsigned video_cap = 1;
    unsigned in_flight = 0;  // taken by a worker, not yet written
    unsigned active = 0;     // being built right now
    unsigned worker_limit = 1;
    bool paused = false;
    bool clearing = false;
    bool stop = false;
    // Set when the cache writer has ended; nothing taken afterwards can be stored.
    bool writer_gone = false;
    std::optional<std::string> first_write_error;
};

// Where a popped job came from; priority jobs read with foreground disk permits.
enum class JobOrigin : std::uint8_t { Priority, Queue };

struct ThumbnailBuildResult {
    std::int64_t media_id = 0;
    bool is_video = false;
    std::string path;
    std::optional<VideoFileState> file_state;
    std::optional<imaging::ThumbnailImage> thumbnail;
    std::optional<std::vector<std::uint8_t>> sprite;
    std::optional<std::int64_t> sample_duration_ms;  // present exactly when sprite is
    imaging::ThumbnailErrorClass failure_class = imaging::ThumbnailErrorClass::None;
    std::int64_t failure_size = 0;
    std::int64_t failure_mtime_ns = 0;
};

}  // namespace kestil::thumbs
