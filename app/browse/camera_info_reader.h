// Camera and exposure details of a file's EXIF data as (label, value) texts. The
// metadata extraction of the indexer may take this over; until then a small exiv2
// reader of exactly these tags stands here.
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

// Make, model, lens, focal length, 35 mm focal length, aperture, shutter speed, ISO
// and exposure bias as exiv2 prints them, then flash yes/no from bit 0 of Flash.
CameraRows read_camera_info_exiv2(const std::string& path, std::string_view locale);

}  // namespace kestil::browse
