// The stream listing, the H.264 test and the bounded first-in-first-out answer cache.
#include "media/video/playability.h"

#include <sys/stat.h>

#include "common/file_extension.h"
#include "common/utf8.h"
#include "media/imaging/extensions.h"
#include "media/imaging/file_read.h"
#include "common/path_key.h"

namespace kestil::video {

// Tells whether a file's video is H.264 by parsing the stream listing ffmpeg prints, and remembers
// the answers. is_browser_playable() goes from cheap to costly: stat, cache lookup, format
// sniffing, and only then an ffmpeg run of up to 30 seconds. The cache key holds path, size and
// modification time, so a file whose size or time changed is examined anew.
std::optional<std::string> codec_from_stream_listing(const std::string& listing) {
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::string_view line(listing.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Moved on before the `continue` below, which would otherwise loop on the same line for
        // ever.
        start = end + 1;
        const auto at = line.find("Video: ");
        if (at == std::string_view::npos) continue;
        // Skips the 7 characters of "Video: ". From "Video: h264 (High), yuv420p" the rest is cut
        // at the first space, giving "h264"; without a comma or space the whole rest is taken. The
        // first matching line decides.
        std::string_view rest = line.substr(at + 7);
        const auto stop = rest.find_first_of(", ");
        return std::string(rest.substr(0, stop));
    }
    return std::nullopt;
}

Result<std::optional<std::string>> probe_video_codec(const FfmpegTool& ff, const std::string& path) {
    if (!ff.program) return err(kFfmpegNotFound);
    // No output is named: ffmpeg lists the input's streams and ends with an error code.
    auto run = ff.run({"-hide_banner", "-nostdin", "-i", ffmpeg_file_arg(path)}, std::chrono::seconds(30), nullptr);
    if (!run) return err(std::move(run).error());
    const std::string text = utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(run->stderr_bytes.data()), run->stderr_bytes.size()));
    // The exit code is not looked at, as an error code is expected here. An error result means no
    // listing was had; an empty optional means a listing without a video line.
    return codec_from_stream_listing(text);
}

// Folds a failed probe and a listing without video into the same empty answer.
std::optional<std::string> parse_ffmpeg_video_line(const FfmpegTool& ff, const std::string& path) {
    auto codec = probe_video_codec(ff, path);
    if (!codec) return std::nullopt;
    return *codec;
}

bool is_h264_codec(const std::string& codec) { return codec == "h264"; }

std::optional<bool> PlayabilityCache::lookup(const Key& key) {
    auto g = state_.lock();
    if (g.poisoned()) return std::nullopt;
    auto it = g->answers.find(key);
    // A hit does not move the key in the queue: age since insertion, not last use, decides what is
    // dropped.
    if (it == g->answers.end()) return std::nullopt;
    return it->second;
}

void PlayabilityCache::store(const Key& key, bool answer) {
    auto g = state_.lock();
    if (g.poisoned()) return;
    // Makes room before inserting: with a capacity of 2 and A, B stored, adding C drops A.
    while (g->answers.size() >= capacity_ && !g->order.empty()) {
        g->answers.erase(g->order.front());
        g->order.pop_front();
    }
    // Must come before the assignment below, which inserts the key. Queuing a key only when it is
    // new keeps it from standing in the queue twice.
    if (!g->answers.count(key)) g->order.push_back(key);
    g->answers[key] = answer;
}

std::size_t PlayabilityCache::size() {
    auto g = state_.lock();
    return g->answers.size();
}

PlayabilityCache& playability_cache() {
    static PlayabilityCache cache;
    return cache;
}

namespace {

bool extension_may_hold_mp4(const std::string& path) {
    const std::string ext = file_extension_lower(path);
    return ext == "mp4" || ext == "m4v" || ext == "mov";
}

}  // namespace

bool is_browser_playable(const FfmpegTool& ff, PlayabilityCache& cache, const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 16) return false;
    // The time is in nanoseconds, widened to 64 bits before multiplying: 2 s and 5 ns give
    // 2000000005.
    const PlayabilityCache::Key key{path_compare_key(path), static_cast<std::uint64_t>(st.st_size),
                                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    if (auto known = cache.lookup(key)) return *known;

    bool answer = false;
    using imaging::MediaFormat;
    auto sniffed = imaging::read_regular_file_limited(path, media::ReadClass::interactive);
    // The extension counts only when the content was not recognised; a file recognised as some
    // other format never reaches ffmpeg.
    const bool worth_probing =
        sniffed && sniffed->size >= 16 &&
        (sniffed->format == MediaFormat::Video ||
         (sniffed->format == MediaFormat::Unknown && extension_may_hold_mp4(path)));
    if (worth_probing) {
        auto codec = probe_video_codec(ff, path);
        // A listing that could not be had says nothing about the file: answer no for
        // now but ask again next time.
        if (!codec) return false;
        // The outer optional is empty for a listing without video, which is a real "no" and is
        // cached.
        answer = *codec && is_h264_codec(**codec);
    }
    cache.store(key, answer);
    return answer;
}

bool is_browser_playable(const std::string& path) {
    // The first call may wait here while ffmpeg is being located.
    return is_browser_playable(process_ffmpeg(), playability_cache(), path);
}

}  // namespace kestil::video
