// The export of a JPEG photo whose edit the render applies by rows (renders_by_rows: a crop and
// tone at most): from the file to the exported JPEG a band of rows at a time, decoded at the
// DCT scale the size asks for, turned upright by the file's orientation, cropped, shrunk as its
// rows come, toned, turned by the stored rotation and encoded behind its EXIF segment. The
// bytes are those of the whole-picture road (render_edit, then write_photo_export), and so are
// the failure texts. A whole picture is held only where a turn needs one: the decoded picture
// for the file's own orientation, the exported picture for the stored rotation; otherwise an
// item holds its file, a few rows and its JPEG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "edit/export/export_metadata_mode.h"
#include "edit/export/export_staging.h"
#include "edit/model/edit.h"

namespace kestil::edit {

// What exporting `path` this way holds at its peak, read from the head of the file (up to its
// first scan); nothing when that head is not one of a JPEG the decoder reads.
std::optional<std::uint64_t> rows_export_bytes(const std::string& path, const Edit& edit, std::uint32_t max,
                                               std::uint16_t rotate, std::int32_t quality);

// Nothing when the file is not a JPEG (the whole-picture road takes it); otherwise the outcome,
// with the whole-picture road's texts. `edit` must render by rows.
std::optional<Status> export_photo_by_rows(const ExportStaging& target, const std::string& path, const Edit& edit,
                                           std::uint32_t max, std::uint16_t rotate, std::int32_t quality,
                                           ExportMetadataMode mode);

}  // namespace kestil::edit
