// Tag selection, result saving, failure booking and the sidecar flush of the auto-tag scan.
#include "analysis/tags/runtime/tag_saving.h"

#include "analysis/tags/auto_tag_snapshot.h"
#include "analysis/tags/auto_tag_store.h"
#include "analysis/tags/auto_tag_update_lock.h"
#include "analysis/tags/pinned_model.h"
#include "analysis/tags/runtime/interaction_pause.h"
#include "common/i18n.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "library/tags/concept_catalogue.h"

namespace kestil::tags {

namespace {

// Turns the outcome of each photo into database rows, status counters and sidecar files. Saving
// reports problems as texts, and the booking function sorts such texts into skipped, not-image and
// failed. A file is compared with two references: `seen`, the state its image was prepared from,
// guards a save, while the indexed values in `target` guard the verdict that it is no picture.
// Saved ids are gathered by the caller and handed to the flush, which takes the update lock itself
// and so must be called without it.
constexpr const char* kSourceChanged = "source_file_changed_during_analysis";

// The file's identity again, compared with what was seen when its image was prepared.
Status still_as_seen(const TagTarget& target, const FileIdentity& seen) {
    // The text passes through unchanged, so a file deleted meanwhile gives "photo_file_missing",
    // which is booked as skipped.
    auto now = photo_file_identity(target.path);
    if (!now) return err(now.error());
    if (!(*now == seen)) return err(kSourceChanged);
    return {};
}

ScanTarget scan_target(const TagTarget& target) {
    // The row is keyed by the size and time as indexed, not by those just measured.
    return ScanTarget{target.media_id, target.size, target.mtime_ns, std::string(kModelKey), kVocabularyRevision};
}

std::string display_name(const TagTarget& target) {
    std::string name = file_name(target.path);
    return name.empty() ? target.path : name;
}

}  // namespace

std::vector<ConceptCandidate> within_best_margin(std::vector<ConceptCandidate> ranked) {
    if (ranked.empty()) return ranked;
    // The first candidate must be the best one. With a best score of 0.75 the floor is about 0.73:
    // 0.74 stays and 0.72 goes.
    const float floor = ranked.front().score + -kBestScoreMargin;
    std::vector<ConceptCandidate> kept;
    kept.push_back(std::move(ranked.front()));
    for (std::size_t i = 1; i < ranked.size(); ++i)
        if (ranked[i].score >= floor) kept.push_back(std::move(ranked[i]));
    return kept;
}


Status select_and_save_tag_candidates(AutoTagRuntimeState& state, db::Connection& conn, const TagTarget& target,
                                      const FileIdentity& seen, std::span<const float> embedding,
                                      const LabelEmbeddingSet& labels) {
    // This early check spares a changed file the ranking and the wait; the one under the update
    // lock is the one that decides.
    if (auto same = still_as_seen(target, seen); !same) return same;
    auto ranked = rank_concepts(embedding, labels, kKeepThreshold, kMostCandidates);
    if (!ranked) return err("tag_candidate_selection_failed: " + ranked.error().display());
    // An empty list is no failure: the embedding is still saved, with no suggestions.
    const std::vector<ConceptCandidate> kept = within_best_margin(std::move(ranked).value());

    // The wait comes before either lock is taken, so a long pause does not block others that need
    // them.
    if (!wait_for_interaction_pause(state)) return err(kScanCancelled);
    auto update = auto_tag_update_lock().lock();
    if (update.poisoned()) return err("auto_tag_update_lock_failed");
    // Under the update lock no review and no sidecar import comes between this check and the save.
    if (auto same = still_as_seen(target, seen); !same) return same;
    auto writer = db::lock_library_writer();
    if (writer.poisoned()) return err("database_write_lock_failed");
    auto saved = save_auto_tag_results(conn, scan_target(target), embedding, kept);
    if (!saved) return err("tag_candidate_save_failed: " + saved.error().display());
    // The call can succeed and still return false, meaning nothing was saved; that must reach the
    // caller as a failure too.
    if (!*saved) return err("indexed_photo_changed_before_save");
    return {};
}

bool record_photo_failure(AutoTagRuntimeState& state, db::Connection& conn, const TagTarget& target,
                          std::string_view text) {
    // Both conditions count: without a stop request the same texts are booked as an ordinary
    // failure.
    if (state.stop_requested.load() && (text == "operation_cancelled" || text == kScanCancelled)) return false;
    if (text == "photo_file_missing") {
        auto status = state.status.lock();
        if (!status.poisoned()) status->skipped = saturating_increment(status->skipped);
        return true;
    }
    const bool not_image = text == "photo_not_image_html" || text == "photo_not_image_data";
    if (not_image) {
        // Only a file that still is the indexed one is known to be no picture.
        auto now = photo_file_identity(target.path);
        // A changed or unreadable file is left without an error row and without a count, yet true
        // lets the scan go on.
        if (!now || !identity_matches(*now, target)) return true;
    }
    const std::string stored(utf8_first_chars(text, kMaxStoredErrorChars));
    {
        // Storing the row is best effort: a poisoned lock or a failed write does not keep the
        // photo from being counted below. The block releases both locks before the status lock is
        // taken.
        auto update = auto_tag_update_lock().lock();
        if (!update.poisoned()) {
            auto writer = db::lock_library_writer();
            if (!writer.poisoned()) (void)record_auto_tag_scan_error(conn, scan_target(target), stored);
        }
    }
    auto status = state.status.lock();
    if (status.poisoned()) return true;
    if (not_image) {
        status->not_image = saturating_increment(status->not_image);
        status->message = i18n::LocalText::of("autoTags.scanning");
    } else {
        status->failed = saturating_increment(status->failed);
        status->message = i18n::LocalText::of("autoTags.photoScanFailed", {{"filename", display_name(target)}});
    }
    return true;
}

void flush_sidecar_writes(AutoTagRuntimeState& state, std::vector<std::int64_t>& pending) {
    if (pending.empty()) return;
    std::vector<std::string> warnings;
    std::uint64_t failures = 0;
    {
        auto update = auto_tag_update_lock().lock();
        if (update.poisoned()) {
            warnings.push_back("auto_tag_update_lock_failed");
            failures = 1;
        } else if (auto failed = persist_auto_tag_snapshots(data_paths(state.layout.data_dir), pending); !failed) {
            warnings.push_back(failed.error());
            failures = 1;
        } else {
            // On success the list holds the warnings, each counted as one failure; a call that
            // fails as a whole counts as one.
            warnings = std::move(failed).value();
            failures = warnings.size();
        }
    }
    // The list is emptied after a failure as well, so the next flush does not try these ids again.
    pending.clear();
    if (warnings.empty()) return;
    // Counted apart from the status, so the number survives a poisoned status lock and a later
    // message.
    state.sidecar_failures.fetch_add(failures);
    std::string joined;
    for (const auto& w : warnings) joined += (joined.empty() ? "" : "; ") + w;
    auto status = state.status.lock();
    if (!status.poisoned()) status->message = i18n::LocalText::of("autoTags.sidecarSaveFailed", {{"error", joined}});
}

}  // namespace kestil::tags
