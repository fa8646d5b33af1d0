// The review's checks and the review write routine.
#include "analysis/tags/auto_tag_review.h"

#include <algorithm>

#include "analysis/tags/auto_tag_snapshot.h"
#include "analysis/tags/auto_tag_store.h"
#include "analysis/tags/auto_tag_update_lock.h"
#include "common/i18n.h"
#include "common/json_writer.h"
#include "library/schema.h"
#include "library/store/auto_tags/auto_tag_results.h"

namespace kestil::tags {

// Applies the user's review to the database first and to the sidecars second.
// write_auto_tag_statuses holds the update lock throughout and calls change_statuses, which runs
// either the single or the bulk change in one transaction. Only a committed change leads on to the
// sidecar snapshots, so these are never written from statuses that were rolled back.
db::DbResult<bool> set_one_auto_tag_status(db::Connection& conn, std::int64_t media_id, std::string_view concept_id,
                                           ReviewStatus status) {
    if (!is_catalogue_concept(concept_id)) return false;
    auto changed = store::auto_tags::write_tag_status(conn, media_id, concept_id, sidecar::review_status_name(status));
    if (!changed) return err(changed.error());
    return *changed;
}

db::DbResult<std::uint64_t> bulk_review_auto_tags(db::Connection& conn, std::span<const std::int64_t> media_ids,
                                                  bool accept) {
    auto changed = store::auto_tags::write_suggestions_status(conn, media_ids, accept ? "accepted" : "rejected");
    if (!changed) return err(changed.error());
    return *changed;
}

std::string write_auto_tag_review_outcome(const AutoTagReviewResult& result) {
    JsonWriter w;
    w.begin_object().field("changed", result.changed).key("warnings").begin_array();
    for (const auto& warning : result.warnings) w.string(warning);
    w.end_array().end_object();
    return w.take();
}

namespace {

// The status change in one transaction under the writer lock; the number of rows changed.
Result<std::uint64_t> change_statuses(db::Connection& conn, const std::vector<std::int64_t>& ids,
                                      const std::optional<SingleTagReview>& single, bool accept) {
    // Taken before the transaction is declared, so on an early return the transaction ends first,
    // while the writer lock is still held.
    auto writer = db::lock_library_writer();
    if (writer.poisoned()) {
        writer.release();
        return err(i18n::tr("app.database_write_lock_failed"));
    }
    db::Transaction tx(conn);
    if (auto r = tx.begin(); !r) return err(r.error().message);
    std::uint64_t changed = 0;
    // `accept` matters only in this bulk branch; a single review carries its own status.
    if (!single) {
        auto n = bulk_review_auto_tags(conn, ids, accept);
        if (!n) return err(n.error().display());
        changed = *n;
    } else {
        for (auto id : ids) {
            auto one = set_one_auto_tag_status(conn, id, single->concept_id, single->status);
            if (!one) return err(one.error().display());
            // Ids without a reviewable tag add nothing, while a tag that already had the status
            // still counts, so its sidecar is rewritten too.
            if (*one) ++changed;
        }
    }
    if (auto r = tx.commit(); !r) return err(r.error().message);  // a failed commit rolls back on the way out
    return changed;
}

}  // namespace

Result<AutoTagReviewResult> write_auto_tag_statuses(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                                    const std::optional<SingleTagReview>& single, bool accept) {
    // Held until the snapshots are written, so another review cannot change statuses between the
    // commit and the sidecar write.
    auto update = auto_tag_update_lock().lock();
    if (update.poisoned()) {
        update.release();
        return err(i18n::tr("app.auto_tag_save_start_failed"));
    }
    auto conn = db::open_library_db(paths.library_db);
    if (!conn) return err(conn.error().display());
    // The writer lock is free again when this returns; the slower sidecar work does not hold up
    // other library writers.
    auto changed = change_statuses(*conn, ids, single, accept);
    if (!changed) return err(std::move(changed).error());

    AutoTagReviewResult result{*changed, {}};
    if (result.changed == 0) return result;
    // The statuses are committed by now: an error from here on does not undo them, and a folder
    // that failed only adds a warning beside the unchanged count.
    auto failed = persist_auto_tag_snapshots(paths, ids);
    if (!failed) return err(std::move(failed).error());
    for (const auto& dir : *failed) result.warnings.push_back(i18n::tr("app.auto_tag_save_partial_failed", {{"dir", dir}}));
    return result;
}

}  // namespace kestil::tags
