// What becomes of each photo of an auto-tag scan once its outcome is known: an embedding is
// ranked against the label embeddings and saved with its suggestions as the photo's complete
// scan; a failure is booked (stored as the photo's error row, counted in the status); and the
// saved results of a group of photos are written into their folders' sidecars.
//
// Lock order: the auto-tag update lock, then the library writer lock (held only around one
// photo's database write, never across a worker request or a sidecar write). Before a save the
// scan holds back while the user works in the library view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tags/concept_ranking.h"
#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "analysis/tags/runtime/tag_target.h"
#include "common/result.h"
#include "library/db.h"

namespace kestil::tags {

inline constexpr float kKeepThreshold = 0.6f;
inline constexpr std::size_t kMostCandidates = 3;
inline constexpr float kBestScoreMargin = 0.02f;
inline constexpr std::size_t kMaxStoredErrorChars = 500;

inline constexpr const char* kScanCancelled = "auto_tag_scan_cancelled";

// The candidates within the margin of the best one (computed in single precision, the best
// always kept), in their order.
std::vector<ConceptCandidate> within_best_margin(std::vector<ConceptCandidate> ranked);


// Ranks `embedding` and saves it with the kept candidates for the file as indexed (`target`),
// provided the file still is the one seen when its image was prepared (`seen`). A failure
// text becomes the photo's result ("source_file_changed_during_analysis",
// "auto_tag_scan_cancelled", "indexed_photo_changed_before_save", ...).
Status select_and_save_tag_candidates(AutoTagRuntimeState& state, db::Connection& conn, const TagTarget& target,
                                      const FileIdentity& seen, std::span<const float> embedding,
                                      const LabelEmbeddingSet& labels);

// Books a failed photo: a missing file is counted as skipped, a file that is no picture as
// not-image (when it is still the indexed file), anything else as failed; all but the
// missing file are stored as the photo's error row (first 500 characters). False (nothing
// booked) for the stop's own texts after a stop request: the scan then ends quietly.
bool record_photo_failure(AutoTagRuntimeState& state, db::Connection& conn, const TagTarget& target,
                          std::string_view text);

// Writes the current auto-tag snapshots of `pending` into their folders' sidecars and empties
// the list. Folders that could not be written count as sidecar failures and are named in the
// status message; the results stay saved in the database.
void flush_sidecar_writes(AutoTagRuntimeState& state, std::vector<std::int64_t>& pending);

}  // namespace kestil::tags
