// The three ways of a video export: byte copy, stream copy without location, re-encoding.
#include "edit/export/video_export.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/path_key.h"
#include "edit/export/export_names.h"
#include "edit/export/export_staging.h"
#include "edit/export/video_export_args.h"
#include "media/video/h264_encoders.h"
#include "platform/fs/regular_file.h"
#include "platform/os_error.h"

namespace kestil::edit {

namespace {

constexpr std::size_t kCopyChunkBytes = 1 << 20;

// The source's bytes into the claimed file, through the descriptor that claimed it.
Status copy_into(const std::string& source, int out_fd) {
    auto in = platform::open_regular_file(source);
    if (!in) return err(in.error().text);
    std::vector<std::uint8_t> buffer(kCopyChunkBytes);
    for (;;) {
        const ssize_t got = ::read(in->get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return err(platform::os_error_text(errno));
        }
        if (got == 0) return {};
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(got)) {
            const ssize_t n = ::write(out_fd, buffer.data() + done, static_cast<std::size_t>(got) - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return err(platform::os_error_text(n < 0 ? errno : EIO));
            done += static_cast<std::size_t>(n);
        }
    }
}

Status copy_video(const std::string& folder, const std::string& source) {
    auto claim = free_export_path(folder, source, source_extension(source));
    if (!claim) return err(std::move(claim).error());
    if (auto copied = copy_into(source, claim->fd.get()); !copied) {
        (void)discard_claim(*claim);
        return copied;
    }
    claim->fd.reset();
    return {};
}

// One ffmpeg run into the staging folder; the text of its failure, if any.
Status run_into_staging(const video::FfmpegTool& ff, std::vector<std::string> args, std::string_view label,
                        const std::string& source, const std::string& staged) {
    if (auto cleared = clear_staged_output(staged); !cleared) return cleared;
    auto run = ff.run(std::move(args), std::nullopt, nullptr);
    if (!run) return err(std::move(run).error());
    const std::string who = "ffmpeg (" + std::string(label) + ")";
    if (run->exit_code != 0)
        return err(who + " failed: " + source + ": " + video::ffmpeg_stderr_text(run->stderr_bytes));
    if (!staged_output_written(staged)) return err(who + " wrote no output: " + source);
    return {};
}

Status remux_video(const video::FfmpegTool& ff, const std::string& folder, const std::string& source,
                   const VideoExportPlan& plan) {
    auto claim = free_export_path(folder, source, source_extension(source));
    if (!claim) return err(std::move(claim).error());
    auto staging = ExportStaging::create(folder);
    Status done = staging ? Status{} : Status{err(staging.error())};
    if (done) {
        const std::string staged = staging->file(file_name(claim->path));
        done = run_into_staging(ff, remux_args(plan, source, staged), "stream copy", source, staged);
        if (done) done = place_staged_output(staged, *claim);
    }
    if (!done) (void)discard_claim(*claim);
    return done;
}

Status reencode_video(const video::FfmpegTool& ff, const std::string& folder, const std::string& source,
                      const VideoExportPlan& plan) {
    auto claim = free_export_path(folder, source, "mp4");
    if (!claim) return err(std::move(claim).error());
    auto staging = ExportStaging::create(folder);
    if (!staging) {
        (void)discard_claim(*claim);
        return err(std::move(staging).error());
    }
    const std::string staged = staging->file(file_name(claim->path));

    auto lock = video::transcode_lock().lock();  // a poisoned lock is taken over as it is
    Status last = err(video::kFfmpegNotFound);
    for (std::size_t index : video::encoder_try_order(lock->preferred_encoder)) {
        const video::H264Encoder& encoder = video::h264_encoders().at(index);
        last = run_into_staging(ff, reencode_args(encoder, plan, source, staged), encoder.name, source, staged);
        if (!last) continue;
        lock->preferred_encoder = index;
        if (auto placed = place_staged_output(staged, *claim); !placed) {
            lock.release();
            (void)discard_claim(*claim);
            return placed;
        }
        return {};
    }
    lock.release();
    (void)discard_claim(*claim);
    return last;
}

}  // namespace

Status export_video(const video::FfmpegTool& ff, const std::string& folder, const std::string& source,
                    const Edit& edit, std::uint16_t rotate, std::uint32_t width, std::uint32_t height,
                    std::uint32_t max, std::int32_t quality, ExportMetadataMode mode) {
    const VideoExportPlan plan = plan_video_export(edit, rotate, width, height, max, quality, mode);
    switch (plan.way) {
        case VideoExportWay::copy: return copy_video(folder, source);
        case VideoExportWay::remux: return remux_video(ff, folder, source, plan);
        case VideoExportWay::reencode: return reencode_video(ff, folder, source, plan);
    }
    return err("unknown video export way");
}

Status export_video(const std::string& folder, const std::string& source, const Edit& edit, std::uint16_t rotate,
                    std::uint32_t width, std::uint32_t height, std::uint32_t max, std::int32_t quality,
                    ExportMetadataMode mode) {
    return export_video(video::process_ffmpeg(), folder, source, edit, rotate, width, height, max, quality, mode);
}

}  // namespace kestil::edit
