// Building and importing auto-tag sidecar snapshots.
#include "analysis/tags/auto_tag_snapshot.h"

#include <cmath>
#include <unordered_set>

#include "analysis/tags/auto_tag_store.h"
#include "analysis/tags/invalid_input.h"
#include "analysis/tags/model_key.h"
#include "common/i18n.h"
#include "library/store/auto_tags/auto_tag_results.h"
#include "library/store/auto_tags/review_status.h"
#include "library/tags/concept_catalogue.h"
#include "userdata/sidecar/persist_auto_tags.h"

namespace kestil::tags {

namespace ata = store::auto_tags;

namespace {

// Why a snapshot cannot be imported, in the process locale; none when it can.
std::optional<std::string> snapshot_problem(const sidecar::AutoTagSnapshot& s) {
    // The first failing check decides the message: the model key, then the revision, then the tags
    // in their stored order. import_auto_tags_from_sidecar only asks whether there is a problem;
    // the text itself reaches the user through import_sidecar_auto_tags.
    if (!is_valid_model_key(s.model_key)) return i18n::tr("autoTags.import.badModelKey");
    // Both ends of the range are accepted. A revision above the current one is refused outright,
    // while an older one passes here and loses its suggestions later, in
    // import_auto_tags_from_sidecar.
    if (s.vocab_rev < kOldestImportedRevision || s.vocab_rev > kVocabularyRevision)
        return i18n::tr("autoTags.import.badRevision", {{"revision", std::to_string(s.vocab_rev)}});
    // The views point into the tags of `s`, which is const and outlives the set.
    std::unordered_set<std::string_view> seen;
    for (const auto& tag : s.tags) {
        // NaN compares false with both limits and would slip through the range test, hence the
        // separate finite test.
        if (!std::isfinite(tag.score) || tag.score < -1.0f || tag.score > 1.0f)
            return i18n::tr("autoTags.import.badScore", {{"concept", tag.concept_id}});
        // One unknown concept refuses the whole snapshot, even if the tag is a suggestion of an
        // older revision that the import would have dropped anyway.
        if (!is_catalogue_concept(tag.concept_id))
            return i18n::tr("autoTags.import.unknownConcept", {{"concept", tag.concept_id}});
        if (!seen.insert(tag.concept_id).second)
            return i18n::tr("autoTags.import.repeatedConcept", {{"concept", tag.concept_id}});
    }
    return std::nullopt;
}

// The tags of the media by concept id; those of an unknown status are left out.
db::SqlResult<std::vector<sidecar::ReviewTag>> read_tags(db::Connection& conn, std::int64_t media_id) {
    auto rows = ata::read_snapshot_tags(conn, media_id);
    if (!rows) return err(rows.error());
    std::vector<sidecar::ReviewTag> tags;
    // A status is stored as a name; a row whose name has no matching status is skipped without an
    // error. The id is moved out of the row, so `rows` must not be read after this loop.
    for (auto& row : *rows)
        if (auto status = store::auto_tags::review_status_by_name(row.status)) tags.push_back({std::move(row.concept_id), row.score, *status});
    return tags;
}

}  // namespace

db::DbResult<std::optional<sidecar::AutoTagSnapshot>> auto_tag_sidecar_snapshot(db::Connection& conn,
                                                                                std::int64_t media_id) {
    auto key = ata::read_snapshot_scan(conn, media_id);
    if (!key) return err(key.error());
    // Having no scan is a success with an empty value, not an error, and the tags are then not
    // read at all.
    if (!*key) return std::optional<sidecar::AutoTagSnapshot>{};
    // The scan row and the tags come from two separate reads with no transaction opened here, so a
    // writer must be kept out between them; persist_auto_tag_snapshots relies on its callers'
    // update lock for that.
    auto tags = read_tags(conn, media_id);
    if (!tags) return err(tags.error());
    sidecar::AutoTagSnapshot s{(*key)->size, (*key)->mtime_ns, std::move((*key)->model_key), (*key)->vocab_rev,
                               std::move(tags).value()};
    return std::optional<sidecar::AutoTagSnapshot>(std::move(s));
}

db::DbResult<bool> import_auto_tags_from_sidecar(db::Connection& conn, std::int64_t media_id,
                                                 const sidecar::AutoTagSnapshot& snapshot) {
    // Checked before the transaction begins, so bad input touches no row.
    if (snapshot_problem(snapshot)) return err(invalid_input_error());
    // Suggestions of an older vocabulary are not brought back; reviewed tags are.
    const bool current_revision = snapshot.vocab_rev == kVocabularyRevision;
    std::vector<ata::ImportedTag> tags;
    for (const auto& tag : snapshot.tags) {
        // For example, if the current revision were 5, a snapshot of revision 4 with two suggested
        // tags and one accepted tag would pass on only the accepted one.
        if (!current_revision && tag.status == sidecar::ReviewStatus::Suggested) continue;
        tags.push_back({tag.concept_id, tag.score, sidecar::review_status_name(tag.status)});
    }
    // The key keeps the snapshot's own revision, even an older one, so the imported scan is not
    // passed off as one made with the current vocabulary.
    const ata::ScanKey scan{snapshot.size, snapshot.mtime_ns, snapshot.model_key, snapshot.vocab_rev};
    db::Transaction tx(conn);
    if (auto r = tx.begin(); !r) return err(r.error());
    auto written = ata::write_imported_scan(conn, media_id, scan, tags);
    if (!written) return err(written.error());
    if (!*written) return false;  // rolled back as the transaction goes out of scope
    // True is returned only after the commit succeeded; a failed commit is reported as an error.
    if (auto r = tx.commit(); !r) return err(r.error());
    return true;
}

Status import_sidecar_auto_tags(db::Connection& library, const sidecar::AutoTagImport& entry) {
    // The problem is worked out here as well because the import below returns only the general
    // invalid-input error, without the reason that the message needs.
    const auto problem = snapshot_problem(entry.snapshot);
    auto r = problem ? db::DbResult<bool>(err(invalid_input_error()))
                     : import_auto_tags_from_sidecar(library, entry.media_id, entry.snapshot);
    // This tests for the absence of an error, not for the bool inside: a snapshot that was skipped
    // because the file state differs also counts as success.
    if (r) return {};
    return err(i18n::tr("autoTags.import.failed",
                        {{"file", entry.file_name}, {"error", problem ? *problem : r.error().display()}}));
}

Result<std::vector<std::string>> persist_auto_tag_snapshots(const DataPaths& paths,
                                                           const std::vector<std::int64_t>& media_ids) {
    return sidecar::persist_auto_tags_to_sidecar(
        paths, media_ids,
        [](db::Connection& conn, std::int64_t id) -> Result<std::optional<sidecar::AutoTagSnapshot>> {
            auto snapshot = auto_tag_sidecar_snapshot(conn, id);
            // The sidecar writer takes errors as plain text, so the database error is turned into
            // its display form here. An empty snapshot passes through as a value.
            if (!snapshot) return err(snapshot.error().display());
            return std::move(snapshot).value();
        });
}

}  // namespace kestil::tags
