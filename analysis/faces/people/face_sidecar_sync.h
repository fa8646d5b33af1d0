// Copies the stored face results of photos into their folders' sidecars, so that a library rebuilt
// from the folders gets its faces and people back. Callers hold the face update lock and never the
// library writer lock (the sidecar writer takes the sidecar lock itself).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"

namespace kestil::people {

// For each media whose face scan is current: its faces, with the photo's size and time, replace the
// "face_scan" record of its sidecar entry; one sidecar write per folder. Media that are gone or
// changed since their scan are skipped. The error text is the failing step's own message.
Status sync_face_sidecar(const std::string& library_db, std::span<const std::int64_t> media_ids);

// The same for the photo that holds the face; a face id that names no face is an error.
Status sync_face_sidecar_for_face(const std::string& library_db, std::int64_t face_id);

}  // namespace kestil::people
