// How much of a sidecar the program is willing to take in. A sidecar lies in the user's folder and
// may be anything; these bounds sit far above what a real folder's sidecar holds, so they only
// ever refuse files that would crash, stall or exhaust the program. A sidecar beyond any of them
// is treated as damaged: nothing of it is applied, the folder's files are still listed, and the
// scan says which folder failed.
#pragma once

#include <cstddef>
#include <cstdint>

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

// What a read builds is bounded by counts, not only by the file's size: a few bytes of text can
// stand for a large value once held (an empty string, an empty object, a number). Readers skip the
// members they do not use without building them and count what they keep; a writer keeps every
// member (so a rewrite loses nothing) and counts all of it.

// Files, user tags, automatic tags and embedding numbers of one sidecar.
inline constexpr std::size_t kMaxFilesPerSidecar = 500000;
inline constexpr std::size_t kMaxTagsPerSidecar = 2000000;
inline constexpr std::size_t kMaxAutoTagsPerSidecar = 2000000;
inline constexpr std::size_t kMaxEmbeddingValuesPerSidecar = 16000000;

// One file's face or automatic-tag record, held as a tree while it is decoded.
inline constexpr std::uint64_t kMaxRecordTreeBytes = std::uint64_t{32} << 20;
// One file's edit, the size of the largest an edit command can be sent (the loopback server's bound
// on a request body); what it holds is then judged by the edit reader, as for the edit commands.
inline constexpr std::uint64_t kMaxEditTreeBytes = std::uint64_t{8} << 20;
// What a writer builds at once: the entries it changes together, and beside them one other member
// while it is written out (document_rewrite.h); a member may always take about its own size.
inline constexpr std::uint64_t kMaxRewriteTreeBytes = std::uint64_t{64} << 20;

}  // namespace kestil::sidecar
