// prepare_video: media id -> file -> serving class -> proxy when needed.
#include "app/video/prepare_video.h"

#include <sys/stat.h>

#include <iostream>

#include "library/store/media/media_files.h"
#include "media/video/serve_class.h"
#include "media/video/video_proxy.h"

namespace kestil::app {

namespace {

// The whole part, then "." and the fraction of `digits` digits without trailing zeros.
std::string with_fraction(std::uint64_t whole, std::uint64_t frac, int digits, const char* unit) {
    std::string out = std::to_string(whole);
    if (frac != 0) {
        std::string f = std::to_string(frac);
        // Restores the leading zeros that to_string drops: 1005000000 ns has frac 5000000, padded
        // to "005000000" and trimmed to "005", so "1.005s". frac must be below 10^digits, or the
        // unsigned subtraction wraps around.
        f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
        while (!f.empty() && f.back() == '0') f.pop_back();
        out += "." + f;
    }
    return out + unit;
}

}  // namespace

std::string format_elapsed(std::chrono::nanoseconds d) {
    // A negative duration is clamped to zero before the cast, which would otherwise turn it into a
    // huge count.
    const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(0, d.count()));
    if (ns >= 1000000000) return with_fraction(ns / 1000000000, ns % 1000000000, 9, "s");
    if (ns >= 1000000) return with_fraction(ns / 1000000, ns % 1000000, 6, "ms");
    // The micro sign as its two UTF-8 bytes. 1500 ns splits into 1 and 500 and prints as 1.5 of
    // this unit.
    if (ns >= 1000) return with_fraction(ns / 1000, ns % 1000, 3, "\xC2\xB5s");
    return std::to_string(ns) + "ns";
}

Result<std::string> prepare_video(const video::FfmpegTool& ff, video::PlayabilityCache& cache,
                                  const DataPaths& paths, std::int64_t id, std::ostream& log) {
    auto path = store::media::media_file_path(paths, id);
    if (!path) return err(std::move(path).error());
    // Two layers: the outer result carries a lookup error, passed on above with its own text, and
    // the inner value is empty when the id has no path.
    if (!*path) return err("not found");
    const std::string& file = **path;

    // A link is not followed: only the regular file itself is prepared.
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return err("not found");

    using Kind = video::ServeClass::Kind;
    // Only Proxy leaves the switch and goes on to make a file; the other kinds reply at once.
    switch (video::classify_media_for_serving(ff, cache, file).kind) {
        case Kind::Direct:
            return std::string("native");
        case Kind::Convert:
        case Kind::Unsupported:
            return std::string("unsupported");
        case Kind::Proxy:
            break;
    }
    // The steady clock keeps the logged time right if the system time is changed meanwhile.
    const auto started = std::chrono::steady_clock::now();
    auto proxy = video::make_video_proxy(ff, paths, file);
    if (!proxy) return err(std::move(proxy).error());
    // Logged only on success; endl flushes, so the line appears at once.
    log << "[proxy] " << file << ": " << format_elapsed(std::chrono::steady_clock::now() - started) << std::endl;
    return std::string("proxy");
}

Result<std::string> prepare_video(const DataPaths& paths, std::int64_t id) {
    return prepare_video(video::process_ffmpeg(), video::playability_cache(), paths, id, std::cout);
}

}  // namespace kestil::app
