// Building and importing auto-tag sidecar snapshots.
#include "analysis/tags/auto_tag_snapshot.h"

#include <cmath>
#include <unordered_set>

#include "analysis/tags/auto_tag_store.h"
#include "analysis/tags/concept_catalogue.h"
#include "analysis/tags/invalid_input.h"
#include "analysis/tags/model_key.h"
#include "userdata/sidecar/persist_auto_tags.h"
#include "library/store/auto_tags/auto_tag_rows.h"
#include "library/i18n.h"
#include "library/store/auto_tags/auto_tag_sql.h"

namespace kestil::tags {

namespace sql = store::auto_tags::sql;
namespace ata = store::auto_tags;

namespace {

std::optional<sidecar::ReviewStatus> status_of(std::string_view word) {
    if (word == "suggested") return sidecar::ReviewStatus::Suggested;
    if (word == "accepted") return sidecar::ReviewStatus::Accepted;
    if (word == "rejected") return sidecar::ReviewStatus::Rejected;
    return std::nullopt;
}

// Why a snapshot cannot be imported, in the process locale; none when it can.
std::optional<std::string> snapshot_problem(const sidecar::AutoTagSnapshot& s) {
    if (!is_valid_model_key(s.model_key)) return i18n::tr("autoTags.import.badModelKey");
    if (s.vocab_rev < kOldestImportedRevision || s.vocab_rev > kVocabularyRevision)
        return i18n::tr("autoTags.import.badRevision", {{"revision", std::to_string(s.vocab_rev)}});
    std::unordered_set<std::string_view> seen;
    for (const auto& tag : s.tags) {
        if (!std::isfinite(tag.score) || tag.score < -1.0f || tag.score > 1.0f)
            return i18n::tr("autoTags.import.badScore", {{"concept", tag.concept_id}});
        if (!is_catalogue_concept(tag.concept_id))
            return i18n::tr("autoTags.import.unknownConcept", {{"concept", tag.concept_id}});
        if (!seen.insert(tag.concept_id).second)
            return i18n::tr("autoTags.import.repeatedConcept", {{"concept", tag.concept_id}});
    }
    return std::nullopt;
}

db::SqlResult<std::vector<sidecar::ReviewTag>> read_tags(db::Connection& conn, std::int64_t media_id) {
    auto st = conn.prepare(sql::snapshot_tags());
    if (!st) return err(st.error());
    st->bind(1, media_id);
    std::vector<sidecar::ReviewTag> tags;
    for (;;) {
        auto row = ata::step_row(*st);
        if (!row) return err(row.error());
        if (!*row) return tags;
        auto id = ata::text_column(*st, 0);
        if (!id) return err(id.error());
        auto score = ata::f32_column(*st, 1);
        if (!score) return err(score.error());
        auto word = ata::text_column(*st, 2);
        if (!word) return err(word.error());
        if (auto status = status_of(*word)) tags.push_back({std::move(id).value(), *score, *status});
    }
}

// The import's writes, inside its transaction.
db::SqlResult<bool> write_snapshot(db::Connection& conn, std::int64_t media_id, const sidecar::AutoTagSnapshot& s) {
    auto media = conn.prepare(sql::importable_media());
    if (!media) return err(media.error());
    media->bind(1, media_id);
    auto row = ata::step_row(*media);
    if (!row) return err(row.error());
    if (!*row) return false;
    auto state = ata::read_file_state(*media);
    if (!state) return err(state.error());
    if (*state != ata::FileState{s.size, s.mtime_ns}) return false;

    auto del = conn.prepare(sql::delete_tags_of_media());
    if (!del) return err(del.error());
    del->bind(1, media_id);
    if (auto r = del->run(); !r) return err(r.error());

    auto scan = conn.prepare(sql::import_scan());
    if (!scan) return err(scan.error());
    scan->bind(1, media_id).bind(2, s.size).bind(3, s.mtime_ns).bind(4, std::string_view(s.model_key)).bind(5, s.vocab_rev);
    if (auto r = scan->run(); !r) return err(r.error());

    auto insert = conn.prepare(sql::insert_tag());
    if (!insert) return err(insert.error());
    const bool current_revision = s.vocab_rev == kVocabularyRevision;
    for (const auto& tag : s.tags) {
        if (!current_revision && tag.status == sidecar::ReviewStatus::Suggested) continue;
        insert->reset();
        insert->bind(1, media_id).bind(2, std::string_view(tag.concept_id)).bind(3, static_cast<double>(tag.score));
        insert->bind(4, sidecar::review_status_name(tag.status));
        if (auto r = insert->run(); !r) return err(r.error());
    }
    return true;
}

}  // namespace

db::DbResult<std::optional<sidecar::AutoTagSnapshot>> auto_tag_sidecar_snapshot(db::Connection& conn,
                                                                                std::int64_t media_id) {
    auto st = conn.prepare(sql::snapshot_scan());
    if (!st) return err(st.error());
    st->bind(1, media_id);
    auto row = ata::step_row(*st);
    if (!row) return err(row.error());
    if (!*row) return std::optional<sidecar::AutoTagSnapshot>{};
    auto key = ata::read_scan_key(*st);
    if (!key) return err(key.error());
    auto tags = read_tags(conn, media_id);
    if (!tags) return err(tags.error());
    sidecar::AutoTagSnapshot s{key->size, key->mtime_ns, std::move(key->model_key), key->vocab_rev,
                               std::move(tags).value()};
    return std::optional<sidecar::AutoTagSnapshot>(std::move(s));
}

db::DbResult<bool> import_auto_tags_from_sidecar(db::Connection& conn, std::int64_t media_id,
                                                 const sidecar::AutoTagSnapshot& snapshot) {
    if (snapshot_problem(snapshot)) return err(invalid_input_error());
    db::Transaction tx(conn);
    if (auto r = tx.begin(); !r) return err(r.error());
    auto written = write_snapshot(conn, media_id, snapshot);
    if (!written) return err(written.error());
    if (!*written) return false;  // rolled back as the transaction goes out of scope
    if (auto r = tx.commit(); !r) return err(r.error());
    return true;
}

Status import_sidecar_auto_tags(db::Connection& library, const sidecar::AutoTagImport& entry) {
    const auto problem = snapshot_problem(entry.snapshot);
    auto r = problem ? db::DbResult<bool>(err(invalid_input_error()))
                     : import_auto_tags_from_sidecar(library, entry.media_id, entry.snapshot);
    if (r) return {};
    return err(i18n::tr("autoTags.import.failed",
                        {{"file", entry.file_name}, {"error", problem ? *problem : r.error().display()}}));
}

Result<std::vector<std::string>> persist_auto_tag_snapshots(const db::DataPaths& paths,
                                                           const std::vector<std::int64_t>& media_ids) {
    return sidecar::persist_auto_tags_to_sidecar(
        paths, media_ids,
        [](db::Connection& conn, std::int64_t id) -> Result<std::optional<sidecar::AutoTagSnapshot>> {
            auto snapshot = auto_tag_sidecar_snapshot(conn, id);
            if (!snapshot) return err(snapshot.error().display());
            return std::move(snapshot).value();
        });
}

}  // namespace kestil::tags
