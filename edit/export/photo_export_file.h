// The end of a photo's export, once the render pipeline has made its pixels: turned
// upright by the stored quarter-turn rotation, encoded as JPEG, given the EXIF block of
// the chosen metadata mode, and written under a free ".jpg" name of the target folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "edit/export/export_metadata_mode.h"
#include "edit/export/export_staging.h"
#include "edit/model/edit.h"
#include "media/imaging/resize.h"
#include "media/imaging/rgb_image.h"

namespace kestil::edit {

// The EXIF orientation that turns a picture by the stored clockwise rotation: 0 gives 1,
// 90 gives 6, 180 gives 3, 270 gives 8; other values count as the multiple of 90 below.
std::uint16_t rotation_orientation(std::uint16_t rotate);

// The JPEG quality of an export: 1 for anything below 2, 100 for 100 and above.
int export_jpeg_quality(std::int32_t quality);

// What a photo's JPEG of this size takes at this quality, a little more than a photo usually
// needs: the first capacity of its buffer, and its charge against the batch's budget.
std::uint64_t export_jpeg_bytes_estimate(imaging::Size size, int quality);

// What exporting `path` through the whole render holds at its peak, from its file's header:
// the render's own peak (render_cost), or the rendered picture with its turned copy and the
// encoder's buffers, whichever is more.
std::uint64_t whole_export_bytes(std::string_view path, const Edit& edit, std::uint32_t max, std::uint16_t rotate,
                                 std::int32_t quality);

// Errors: the encoder's text, or those of write_export_file (export_staging.h).
Status write_photo_export(const ExportStaging& target, const std::string& source, imaging::RgbImage rendered,
                          std::uint16_t rotate, std::int32_t quality, ExportMetadataMode mode);

}  // namespace kestil::edit
