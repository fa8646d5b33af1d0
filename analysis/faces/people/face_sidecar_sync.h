// Copies the stored face results of photos into their folders' sidecars, so that a library rebuilt
// from the folders gets its faces and people back. Callers hold the face update lock and never the
// library writer lock (the sidecar writer takes the sidecar lock itself, and the folder's sidecar
// time is recorded under the writer lock after the sidecar lock is given back).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace kestil::people {

// What a sync left undone: the media whose sidecar entry could not be written (a failed read of the
// library leaves every given id here), and the first failure's own message.
struct FaceSidecarSync {
    std::vector<std::int64_t> unwritten;
    std::optional<std::string> error;
    bool ok() const { return !error; }
};

// For each media whose face scan is current: its faces, with the photo's size and time, replace the
// "face_scan" record of its sidecar entry; one sidecar write per folder. Media that are gone or
// changed since their scan are skipped. A folder whose sidecar cannot be written costs only its own
// media; the others are still written. When the library was in step with a folder's sidecar before
// the write, it records the new sidecar time, so the next scan does not import the program's own
// write back (which would renumber the folder's faces).
FaceSidecarSync sync_face_sidecars(const std::string& library_db, std::span<const std::int64_t> media_ids);

// The same as one outcome: the first failure's message.
Status sync_face_sidecar(const std::string& library_db, std::span<const std::int64_t> media_ids);

// The same for the photo that holds the face; a face id that names no face is an error.
Status sync_face_sidecar_for_face(const std::string& library_db, std::int64_t face_id);

}  // namespace kestil::people
