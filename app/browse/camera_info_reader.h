// Camera and exposure details of a file's EXIF data as (label, value) texts, for the
// `camera_info` command. The metadata reader formats them (units, "f/", exposure
// fractions, the flash answer) and reads the file under a per-disk read permit.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestil::browse {

using CameraRows = std::vector<std::pair<std::string, std::string>>;

// (file path, locale "ja" or "en") -> rows; never fails: an unreadable file or one
// without EXIF data gives no rows.
using CameraInfoReader = std::function<CameraRows(const std::string& path, std::string_view locale)>;

// The metadata reader's camera rows of the file at `path`, taken under an interactive
// read permit of the disk that holds it.
CameraRows read_camera_rows(const std::string& path, std::string_view locale);

}  // namespace kestil::browse
