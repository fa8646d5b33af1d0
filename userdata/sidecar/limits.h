// How much of a sidecar the program is willing to take in. A sidecar lies in the user's folder and
// may be anything; these bounds sit far above what a real folder's sidecar holds, so they only
// ever refuse files that would crash, stall or exhaust the program. A sidecar beyond any of them
// is treated as damaged: nothing of it is applied, the folder's files are still listed, and the
// scan says which folder failed.
#pragma once

#include <cstddef>

#include "platform/shell/json_depth.h"

namespace kestil::sidecar {

// Bytes of the whole file.
inline constexpr std::size_t kMaxSidecarBytes = std::size_t{128} << 20;

// Nesting of the JSON document, the same bound as every other JSON the program reads from outside.
inline constexpr std::size_t kMaxSidecarDepth = shell::kMaxJsonDepth;

// Faces recorded for one file. (A face's own values, such as the length of its vector, are judged
// face by face by the face importer, which leaves out only that face.)
inline constexpr std::size_t kMaxFacesPerFile = 1000;

// Faces of all files of one sidecar, and the distinct persons they name. A real sidecar within the
// size bound holds some twenty-five thousand faces with their vectors.
inline constexpr std::size_t kMaxFacesPerSidecar = 50000;
inline constexpr std::size_t kMaxPersonsPerSidecar = 5000;

// Automatic tags recorded for one file (the concept catalogue holds a few thousand concepts, and a
// concept is named at most once).
inline constexpr std::size_t kMaxAutoTagsPerFile = 4096;

// User tags of one file.
inline constexpr std::size_t kMaxTagsPerFile = 1000;

}  // namespace kestil::sidecar
