// One face run: it makes the engine, folds changes made outside the store into the person
// centroids, forgets recorded failures other than the two content classes (so those photos are tried
// again), then analyses the pending photos one at a time and saves its faces or records why it failed.
//
// Every write holds the face update lock and inside it the library writer lock, both released
// between photos; the analysis and the wait for thumbnails hold no lock. The stop flag is checked
// before each photo, during the wait (every poll) and after each analysis, whose result is then
// dropped so that the photo stays pending.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/faces/face_error.h"
#include "analysis/faces/run/face_runtime.h"

namespace kestil::faces {

inline constexpr std::size_t kSidecarBatch = 16;
// Pending photos are listed this many at a time (the listing orders every pending photo of the
// library, so asking for one per photo costs as much as asking for many); each is checked again,
// by its id, just before it is analysed.
inline constexpr std::uint32_t kPendingBatch = 128;
inline constexpr std::uint32_t kProgressEvery = 20;
inline constexpr std::chrono::seconds kReportInterval{1};

// Success when stopped or when no photo is pending. Saved photos are appended to `processed` and
// handed to write_face_sidecars in batches; what is left at the end is the caller's to write.
Result<void, FaceError> face_scan_run(FaceRuntime& runtime, std::vector<std::int64_t>& processed);

}  // namespace kestil::faces
