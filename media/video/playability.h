// Whether the webview can play a video file as it is: its first video stream must be
// H.264. Answers are cached per (path, size, modification time).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "common/poison_mutex.h"
#include "common/result.h"
#include "media/video/ffmpeg_locate.h"

namespace kestil::video {

// The codec name of the first "Video: " line of ffmpeg's stream listing.
std::optional<std::string> codec_from_stream_listing(const std::string& listing);

// Runs the stream listing (30 s). An error when the listing could not be had (no
// ffmpeg, refused, timed out, could not start); nothing when it shows no video stream.
Result<std::optional<std::string>> probe_video_codec(const FfmpegTool& ff, const std::string& path);

// The same, with a failed listing folded into "nothing".
std::optional<std::string> parse_ffmpeg_video_line(const FfmpegTool& ff, const std::string& path);

bool is_h264_codec(const std::string& codec);

class PlayabilityCache {
public:
    struct Key {
        std::string path;  // path_compare_key of the path
        std::uint64_t size = 0;
        std::int64_t mtime_ns = 0;
        auto operator<=>(const Key&) const = default;
    };

    explicit PlayabilityCache(std::size_t capacity = 2048) : capacity_(capacity) {}

    // Nothing when absent, or when the lock is poisoned (the probe then runs uncached).
    std::optional<bool> lookup(const Key& key);
    // Evicts the oldest first-inserted keys down to below the capacity, then stores.
    void store(const Key& key, bool answer);
    std::size_t size();

private:
    struct State {
        std::map<Key, bool> answers;
        std::deque<Key> order;  // first insertion order
    };
    std::size_t capacity_;
    PoisonMutex<State> state_;
};

PlayabilityCache& playability_cache();

// Never fails: anything that cannot be shown to be H.264 is not playable. A missing,
// non-regular or tiny (< 16 bytes) file is answered without the cache; an answer is
// cached only when it is definite, so a listing that timed out is asked again later.
bool is_browser_playable(const FfmpegTool& ff, PlayabilityCache& cache, const std::string& path);
bool is_browser_playable(const std::string& path);

}  // namespace kestil::video
