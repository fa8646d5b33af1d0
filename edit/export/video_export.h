// The export of one video into the target folder of an export batch: copied under a free
// name with its own extension, or re-encoded to MP4 with its trim, quarter-turn rotation and
// downscale (video_export_args.h says which). The photo metadata setting does not apply.
//
// Re-encodings run one at a time in the process: they hold the transcode lock shared with
// the playback proxies for their whole series of encoder attempts, which starts at the
// encoder that worked last and moves that starting point on success. Copies take no lock.
// Whether a name is free is checked before the lock is taken; the file is written beside the
// export folder's names and moved under the first free one when complete (export_staging.h),
// and removed again when the export fails.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "edit/export/export_staging.h"
#include "edit/model/edit.h"
#include "media/video/ffmpeg_locate.h"

namespace kestil::edit {

// Of `edit` only the trim applies. `rotate` is the stored clockwise rotation in degrees,
// `width` and `height` the stored size (0 when never read), `max` the long edge limit (0:
// none), `quality` as the user chose it. Errors (not translated): those of the export names,
// the copy's error text, "ffmpeg not found", the runner's errors, "ffmpeg (ENCODER) failed:
// SOURCE: STDERR" of the last attempt, "ffmpeg (ENCODER) wrote no output: SOURCE", and
// kNoStreamText when the result holds neither picture nor sound.
Status export_video(const video::FfmpegTool& ff, const ExportStaging& target, const std::string& source,
                    const Edit& edit, std::uint16_t rotate, std::uint32_t width, std::uint32_t height,
                    std::uint32_t max, std::int32_t quality);

// "the exported video holds no picture and no sound (does the trim start after the end of
// the video?): SOURCE"
std::string no_stream_text(const std::string& source);

}  // namespace kestil::edit
