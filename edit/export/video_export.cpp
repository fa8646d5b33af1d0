// The two ways of a video export: byte copy and re-encoding.
#include "edit/export/video_export.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "edit/export/video_export_args.h"
#include "media/metadata/video_metadata.h"
#include "media/video/h264_encoders.h"
#include "platform/fs/regular_file.h"
#include "platform/os_error.h"

namespace kestil::edit {

namespace {

constexpr std::size_t kCopyChunkBytes = 1 << 20;

// The source's bytes into the private file.
Status copy_into(const std::string& source, int out_fd) {
    auto in = platform::open_regular_file(source);
    if (!in) return err(in.error().text);
    std::vector<std::uint8_t> buffer(kCopyChunkBytes);
    for (;;) {
        const ssize_t got = ::read(in->get(), buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before any data came; it is simply tried again.
            if (errno == EINTR) continue;
            return err(platform::os_error_text(errno));
        }
        if (got == 0) return {};
        std::size_t done = 0;
        // A write may take less than offered: if 1,000,000 of 1,048,576 bytes go out, the next
        // round writes the remaining 48,576 from where it stopped.
        while (done < static_cast<std::size_t>(got)) {
            const ssize_t n = ::write(out_fd, buffer.data() + done, static_cast<std::size_t>(got) - done);
            if (n < 0 && errno == EINTR) continue;
            // A write of 0 bytes sets no errno, so EIO stands for it; without this case the loop
            // could spin forever.
            if (n <= 0) return err(platform::os_error_text(n < 0 ? errno : EIO));
            done += static_cast<std::size_t>(n);
        }
    }
}

// The copy goes into the staged file and gets its name only at commit. When copying fails, the
// copy's error is returned and the result of abandon is ignored.
Status copy_video(const ExportStaging& target, const std::string& source) {
    auto staged = StagedExport::begin(target, source, source_extension(source));
    if (!staged) return err(std::move(staged).error());
    if (auto copied = copy_into(source, staged->fd()); !copied) {
        (void)staged->abandon();
        return copied;
    }
    return staged->commit();
}

// Whether the finished file holds a picture or sound stream; a trim past the end leaves none.
bool has_stream(const StagedExport& staged) {
    auto file = media::FileSource::of_open_file(staged.fd());
    if (!file) return false;
    auto info = media::read_track_info(*file);
    // A file whose track info cannot be read counts as having no stream.
    return info && info->stream_count > 0;
}

struct Attempt {
    Status status;
    bool final = false;  // no other encoder would do better
};

// One ffmpeg run into the private file.
Attempt run_into(const video::FfmpegTool& ff, std::vector<std::string> args, std::string_view label,
                 const std::string& source, const StagedExport& staged) {
    // The attempts share one staged file, so what a failed encoder left is cut away first. If that
    // fails, another encoder would meet the same file, hence final.
    if (::ftruncate(staged.fd(), 0) != 0) return {err(platform::os_error_text(errno)), true};
    auto run = ff.run_into(staged.fd(), std::move(args), std::nullopt, nullptr);
    if (!run) return {err(std::move(run).error())};
    const std::string who = "ffmpeg (" + std::string(label) + ")";
    // The checks go from the general to the particular: exit code, then output, then streams. The
    // first two leave the next encoder a chance; a result without streams comes from the source or
    // the trim, so it ends the series.
    if (run->exit_code != 0)
        return {err(who + " failed: " + source + ": " + video::ffmpeg_stderr_text(run->stderr_bytes))};
    if (!staged_output_written(staged)) return {err(who + " wrote no output: " + source)};
    if (!has_stream(staged)) return {err(no_stream_text(source)), true};
    return {};
}

Status reencode_video(const video::FfmpegTool& ff, const ExportStaging& target, const std::string& source,
                      const VideoExportPlan& plan) {
    auto staged = StagedExport::begin(target, source, "mp4");
    if (!staged) return err(std::move(staged).error());

    auto lock = video::transcode_lock().lock();  // a poisoned lock is taken over as it is
    // Returned as it stands if there is no encoder to try; otherwise each attempt replaces it, so
    // the caller sees the last failure.
    Status last = err(video::kFfmpegNotFound);
    for (std::size_t index : video::encoder_try_order(lock->preferred_encoder)) {
        const video::H264Encoder& encoder = video::h264_encoders().at(index);
        const Attempt attempt =
            run_into(ff, reencode_args(encoder, plan, source, video::kInheritedOutputPath), encoder.name, source, *staged);
        last = attempt.status;
        if (attempt.final) break;
        if (!last) continue;
        // Set while the lock is still held, since other re-encodings read and write this value
        // too.
        lock->preferred_encoder = index;
        // The encoding is over, so the next one may start while this file is moved into place.
        lock.release();
        return staged->commit();
    }
    lock.release();
    (void)staged->abandon();
    return last;
}

}  // namespace

std::string no_stream_text(const std::string& source) {
    return "the exported video holds no picture and no sound (does the trim start after the end of the video?): " +
           source;
}

Status export_video(const video::FfmpegTool& ff, const ExportStaging& target, const std::string& source,
                    const Edit& edit, std::uint16_t rotate, std::uint32_t width, std::uint32_t height,
                    std::uint32_t max, std::int32_t quality) {
    const VideoExportPlan plan = plan_video_export(edit, rotate, width, height, max, quality);
    // A copy needs neither ffmpeg nor the quality, so it works without an encoder.
    if (plan.way == VideoExportWay::copy) return copy_video(target, source);
    return reencode_video(ff, target, source, plan);
}

}  // namespace kestil::edit
