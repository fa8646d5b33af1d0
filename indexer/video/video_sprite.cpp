// Sprite sheets: the sampling plan, the ffmpeg run and the on-demand build for the
// thumb protocol.
#include "indexer/video/video_sprite.h"

#include <algorithm>
#include <cstdio>

#include "common/path_key.h"
#include "indexer/busy_media.h"
#include "indexer/imaging/decode_image.h"
#include "indexer/imaging/jpeg_turbo.h"
#include "indexer/thumb_cache_rows.h"
#include "indexer/video_file_state.h"
#include "library/schema.h"

namespace kestil::video {

SpritePlan sprite_plan(std::optional<std::int64_t> duration_ms) {
    // A missing, zero or negative duration is treated as 8000 ms, the longest span that is
    // sampled.
    const std::int64_t ms = duration_ms && *duration_ms > 0 ? *duration_ms : 8000;
    SpritePlan plan;
    // The sample length is the duration held between 100 and 8000 ms; `span` below carries the
    // same length in seconds. 2500 ms gives 2500 and "2.500", 50 ms gives 100 and "0.100", and
    // 90000 ms gives 8000 and "8.000".
    plan.sample_duration_ms = std::clamp<std::int64_t>(ms, 100, 8000);
    const double s = std::max(static_cast<double>(ms) / 1000.0, 0.1);
    const double d = std::min(s, 8.0);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", d);
    plan.span = text;
    // Tests the full length, not the capped span, so the 90000 ms video decodes key frames alone
    // although 8 seconds of it are sampled.
    plan.key_frames_only = s >= 60.0;
    return plan;
}

std::vector<std::string> sprite_args(const std::string& path, const SpritePlan& plan) {
    const std::string& d = plan.span;
    // Picks 16 frames evenly over the span and tiles them into one sheet. With a span of "8.000"
    // the rate is 16/8 = 2 frames a second, with "2.500" it is 6.4. tpad repeats the last frame
    // for another span and trim cuts back to one span, so a stream that ends early still fills the
    // 16 cells. Each frame is fitted into 256 by 256 with its proportions kept.
    const std::string graph = "fps=16/" + d + ",tpad=stop_mode=clone:stop_duration=" + d + ",trim=duration=" + d +
                              ",scale=256:256:force_original_aspect_ratio=decrease,tile=4x4";
    // ffmpeg applies options to the next file named, so what stands before "-i" governs the input.
    // The thread limit and the key-frame option must therefore stay ahead of it.
    std::vector<std::string> args = {"-v", "error", "-nostdin", "-threads", "2"};
    if (plan.key_frames_only) {
        args.push_back("-skip_frame");
        args.push_back("nokey");
    }
    // These follow the input and so govern the output: one finished sheet, written as PNG to
    // standard output, where the caller collects it.
    const std::vector<std::string> rest = {"-i", ffmpeg_file_arg(path), "-t", d, "-vf", graph, "-frames:v", "1",
                                           "-f", "image2pipe", "-c:v", "png", "-"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

Result<SpriteImage> video_sprite_frames(const FfmpegTool& ff, const std::string& path,
                                        std::optional<std::int64_t> duration_ms, const CancelFlag* cancel) {
    if (!ff.program) return err(kFfmpegNotFound);
    const SpritePlan plan = sprite_plan(duration_ms);
    auto run = ff.run(sprite_args(path, plan), std::chrono::seconds(300), cancel);
    if (!run) return err(std::move(run).error());
    // An exit code of 0 with no output also counts as a failure, since there would be no sheet to
    // decode.
    if (run->exit_code != 0 || run->stdout_bytes.empty())
        return err("ffmpeg sprite failed: " + path + ": " + ffmpeg_stderr_text(run->stderr_bytes));
    // ffmpeg delivers PNG, while the sprite is kept as JPEG, hence the decoding and encoding here.
    auto sheet = imaging::decode_by_content(run->stdout_bytes);
    if (!sheet) return err(sheet.error().text());
    auto jpeg = imaging::encode_jpeg(*sheet, kSpriteQuality);
    if (!jpeg) return err(jpeg.error().text());
    // The sample length travels with the picture because the cache row stores both.
    return SpriteImage{std::move(*jpeg), plan.sample_duration_ms};
}

Result<SpriteImage> video_sprite_frames(const std::string& path, std::optional<std::int64_t> duration_ms,
                                        const CancelFlag* cancel) {
    return video_sprite_frames(process_ffmpeg(), path, duration_ms, cancel);
}

namespace {

struct VideoRow {
    std::string path;
    // When empty, sprite_plan falls back to 8000 ms.
    std::optional<std::int64_t> duration_ms;
};

Result<std::optional<VideoRow>> read_video_row(const db::DataPaths& paths, std::int64_t media_id) {
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return err(conn.error().display());
    // The kind condition makes the id of a media row of another kind look like a missing one,
    // which the caller reports as "not a video".
    auto st = conn->prepare(
        "SELECT f.path, m.filename, m.duration_ms FROM media m JOIN folder f ON f.id = m.folder_id\n"
        "             WHERE m.id = ?1 AND m.kind = 1");
    if (!st) return err(st.error().message);
    st->bind(1, media_id);
    auto step = st->step();
    if (!step) return err(step.error().message);
    if (*step == db::Step::Done) return std::optional<VideoRow>();
    // The column numbers follow the SELECT list: folder path, file name, duration. Change both
    // together.
    return std::optional<VideoRow>(VideoRow{join_path(st->column_text(0), st->column_text(1)), st->column_opt_int(2)});
}

}  // namespace

// Looks in the cache first and builds on a miss. The row, the file state and the failure record
// are checked before ffmpeg starts, so the costly step runs last.
Result<std::vector<std::uint8_t>> video_sprite(const FfmpegTool& ff, const db::DataPaths& paths,
                                               std::int64_t media_id) {
    {
        auto cache = db::open_read_only(paths.thumbs_db);
        if (!cache) return err(cache.error().display());
        auto stored = read_sprite_blob(*cache, media_id);
        if (!stored) return err(stored.error().message);
        if (*stored) return std::move(**stored);
    }
    auto row = read_video_row(paths, media_id);
    if (!row) return err(std::move(row).error());
    if (!*row) return err("not a video: " + std::to_string(media_id));
    const std::string& path = (*row)->path;

    // Read before ffmpeg runs, so that a failure is tied to the file as it was at the start and a
    // rewrite during the run permits a new attempt.
    auto state = video_file_state(path);
    if (!state) return err(std::move(state).error());
    // A differing path or state drops the old entry inside this call, and the build goes ahead.
    if (busy_media_path_matches(media_id, path, *state))
        return err("sprite generation already failed for unchanged video: " + std::to_string(media_id));

    auto sprite = video_sprite_frames(ff, path, (*row)->duration_ms, nullptr);
    if (!sprite) {
        busy_media_registry_update(media_id, path, *state);
        return err(std::move(sprite).error());
    }
    // Opened for writing after the build, so no writing connection is held while ffmpeg works.
    auto cache = db::open_thumb_cache_db(paths.thumbs_db);
    if (!cache) return err(cache.error().display());
    if (auto stored = insert_sprite(*cache, media_id, sprite->jpeg, sprite->sample_duration_ms); !stored)
        return err(stored.error().message);
    // Reached when the sheet has been stored; an early return above leaves the registry as it is.
    release_busy_media(media_id);
    return std::move(sprite->jpeg);
}

Result<std::vector<std::uint8_t>> video_sprite(const db::DataPaths& paths, std::int64_t media_id) {
    return video_sprite(process_ffmpeg(), paths, media_id);
}

}  // namespace kestil::video
