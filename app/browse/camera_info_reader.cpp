// The camera rows of the metadata reader, as the command's (label, value) pairs.
#include "app/browse/camera_info_reader.h"

#include "media/metadata/camera_info.h"

namespace kestil::browse {

CameraRows read_camera_rows(const std::string& path, std::string_view locale) {
    CameraRows rows;
    for (auto& row : media::read_camera_info(path, locale)) rows.emplace_back(std::move(row.label), std::move(row.value));
    return rows;
}

}  // namespace kestil::browse
