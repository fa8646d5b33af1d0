// The crop of one face as the people views show it: looked up on a read-only connection to library.db
// (only faces of managed folders whose photo has a current face scan have one), answered from the
// thumbs.db cache while its key matches, else cut from a fresh preview and stored before it is returned.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/faces/face_crop.h"
#include "library/db.h"

namespace kestil::faces {

// Cuts the crop of a box out of the photo at a path; face_crop_jpeg unless a test gives its own.
using CropRenderer = std::function<FaceResult<std::vector<std::uint8_t>>(const std::string& photo, const FaceBox& box)>;

// The JPEG, or: the database error's text; indexer.face_missing for a face without a crop source;
// the renderer's error; the cache write's error (nothing is returned then). Only a new crop writes.
FaceResult<std::vector<std::uint8_t>> face_thumbnail(const DataPaths& paths, std::int64_t face_id,
                                                     const CropRenderer& render = face_crop_jpeg);

}  // namespace kestil::faces
