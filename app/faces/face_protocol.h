// The `face` protocol: "/<face id>" answers the face's square crop as JPEG, built once and then kept
// in thumbs.db. Every request opens its own connections, so requests run side by side.
#pragma once

#include <cstdint>
#include <string_view>

#include "analysis/faces/face_thumbnail.h"
#include "library/db.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

// Every leading "/" dropped, then an optional sign and decimal digits within 64 bits; -1 (no face)
// for anything else.
std::int64_t parse_face_path(std::string_view path);

// 200 with the JPEG, "Content-Type: image/jpeg" and "Cache-Control: no-store" (the page asks again
// every time and the cache in thumbs.db answers); 404 with an empty body for a face without a crop
// (unknown, unmanaged, stale scan) or one that cannot be made. No Access-Control-Allow-Origin: the
// page is served from the same origin, and a wildcard would let any web page read the user's faces.
shell::ProtocolResponse serve_face_thumbnail(std::int64_t face_id, const DataPaths& paths,
                                             const faces::CropRenderer& render = faces::face_crop_jpeg);

// The handler the shell registers under "face".
shell::ProtocolHandler make_face_protocol_handler(DataPaths paths);

}  // namespace kestil::app
