// Proxy transcodes with the rotating encoder list, and proxy folder clean-up.
#include "media/video/video_proxy.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "common/path_key.h"
#include "media/imaging/file_read.h"
#include "media/video/h264_encoders.h"
#include "media/video/playability.h"
#include "media/video/proxy_name.h"

namespace kestil::video {

namespace fs = std::filesystem;

// Transcodes videos into proxy files and deletes the ones no longer wanted. make_video_proxy
// checks the source, takes the transcode lock, tries the encoders in turn on a temporary file and
// renames the first success into place. The lock also guards the remembered encoder, and both
// clean-up functions use it to tell a temporary file in use from a left-over one. They share
// remove_proxy_files, which touches only names that is_proxy_file_name accepts.
std::vector<std::string> proxy_transcode_args(std::size_t encoder, const std::string& source,
                                              const std::string& temp_path) {
    const H264Encoder& enc = h264_encoders().at(encoder);
    // Both sides are kept even: 4:2:0 encoders refuse odd widths and heights.
    const std::string filter =
        "scale=w='if(gt(iw,ih),trunc(min(1920,iw)/2)*2,-2)':h='if(gt(iw,ih),-2,trunc(min(1920,ih)/2)*2)'," +
        std::string(enc.pixel_tail);
    std::vector<std::string> args = {"-v", "error", "-nostdin", "-y"};
    // ffmpeg applies options to the file that follows them, so these must come before -i.
    for (auto a : enc.pre_input) args.emplace_back(a);
    // The question mark makes the audio stream optional; without it a silent video would fail.
    const std::vector<std::string> middle = {"-i",   ffmpeg_file_arg(source), "-map", "0:v:0", "-map", "0:a:0?",
                                             "-vf",  filter,                  "-c:v", std::string(enc.name)};
    args.insert(args.end(), middle.begin(), middle.end());
    for (auto a : enc.extra) args.emplace_back(a);
    // faststart moves the index to the front of the MP4, so playback can begin before the whole
    // file is read.
    const std::vector<std::string> tail = {"-b:v", "8M", "-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart",
                                           ffmpeg_file_arg(temp_path)};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

Result<std::string> make_video_proxy(const FfmpegTool& ff, const DataPaths& paths, const std::string& source) {
    using imaging::MediaFormat;
    auto sniffed = imaging::read_regular_file_limited(source, media::ReadClass::interactive);
    if (!sniffed) return err(std::move(sniffed).error());
    // Unknown is let through because ffmpeg may read containers the sniffer does not recognise;
    // the stream check below then decides.
    if (sniffed->size == 0 ||
        (sniffed->format != MediaFormat::Video && sniffed->format != MediaFormat::Unknown))
        return err("source is not a valid video container: " + source);
    // Runs before the lock is taken, so a slow listing does not hold up other transcodes. A
    // listing that failed ends in this error too.
    if (!parse_ffmpeg_video_line(ff, source)) return err("source has no decodable video stream: " + source);

    auto lock = transcode_lock().lock();  // a poisoned lock is taken anyway
    const std::string proxy = video_proxy_path(paths, source);
    std::error_code ec;
    if (fs::exists(proxy, ec)) return proxy;

    const std::string parent = parent_path(proxy);
    const fs::path folder = parent.empty() ? fs::path(".") : fs::path(parent);
    fs::create_directories(folder, ec);
    if (ec) return err(ec.message() + ": " + folder.string());

    const std::string tmp = proxy_temp_path(proxy);
    // A failed attempt may leave a partial temporary file, which the next one overwrites thanks to
    // -y.
    for (std::size_t index : encoder_try_order(lock->preferred_encoder)) {
        auto run = ff.run(proxy_transcode_args(index, source, tmp), std::nullopt, nullptr);
        if (!run || run->exit_code != 0) continue;
        // Remembered under the lock, so the next transcode starts its order from an encoder that
        // has worked.
        lock->preferred_encoder = index;
        // The final name appears only after ffmpeg has succeeded, so the existence check above
        // never takes a half-written file for a proxy.
        fs::rename(tmp, proxy, ec);
        if (ec) return err(ec.message() + ": " + tmp);
        return proxy;
    }
    fs::remove(tmp, ec);
    return err("no H.264 encoder worked: " + source);
}

Result<std::string> make_video_proxy(const DataPaths& paths, const std::string& source) {
    return make_video_proxy(process_ffmpeg(), paths, source);
}

namespace {

// Removes the proxy files of the folder for which `doomed` says yes.
template <class Doomed>
Result<std::size_t> remove_proxy_files(const std::string& folder, Doomed doomed) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::size_t{0};
    // Victims are collected first because deleting during the walk could disturb the directory
    // iterator; it also means that a failed listing removes nothing.
    std::vector<fs::path> victims;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        bool temporary = false;
        const std::string name = it->path().filename().string();
        if (!is_proxy_file_name(name, temporary)) continue;
        if (!it->is_regular_file(ec)) continue;
        if (doomed(it->path().string(), temporary)) victims.push_back(it->path());
    }
    if (ec) return err(ec.message() + ": " + folder);
    std::size_t removed = 0;
    for (const auto& v : victims) {
        // A file that has vanished in the meantime gives false without an error, so it is skipped
        // and not counted.
        if (fs::remove(v, ec)) ++removed;
        else if (ec) return err(ec.message() + ": " + v.string());
    }
    return removed;
}

}  // namespace

Result<std::size_t> clear_video_proxies(const DataPaths& paths) {
    // Does not wait. When the lock is obtained it is held until the removal is done, so no
    // transcode can start writing a temporary file meanwhile.
    auto running = transcode_lock().try_lock();
    const bool no_transcode = running.has_value();
    return remove_proxy_files(proxy_folder(paths),
                              [&](const std::string&, bool temporary) { return !temporary || no_transcode; });
}

Result<std::size_t> remove_stale_video_proxies(const DataPaths& paths, const std::vector<std::string>& sources) {
    // No proxy may appear between the reading of the names and the removal.
    auto lock = transcode_lock().lock();
    std::set<std::string> live;
    std::error_code ec;
    // Names are computed from the present size and time, so the proxy of an earlier state is not
    // in the set. Sources that are missing contribute nothing, and their proxies go.
    for (const auto& s : sources)
        if (fs::is_regular_file(s, ec)) live.insert(video_proxy_path(paths, s));
    return remove_proxy_files(proxy_folder(paths), [&](const std::string& file, bool temporary) {
        // With the lock held no transcode is running, so a temporary file here has no owner.
        return temporary || !live.count(file);
    });
}

}  // namespace kestil::video
