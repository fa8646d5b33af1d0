// FaceStore plumbing: cached statements, small shared reads, and the upkeep of the candidate set.
#include "analysis/faces/people/face_store.h"

#include "library/store/faces/embedding_blob.h"

namespace kestil::people {

namespace sql = store::faces::sql;
using store::faces::embedding_column;
using store::faces::no_rows_error;

FaceStore::FaceStore(db::Connection& connection) : statements_(connection) {}

db::SqlResult<FaceStore::Use> FaceStore::use(const std::string& text) {
    auto st = statements_.get(text);
    if (!st) return err(st.error());
    return Use(*st);
}

db::SqlStatus FaceStore::run(const std::string& text, const std::function<void(db::Statement&)>& bind) {
    auto st = use(text);
    if (!st) return err(st.error());
    bind(**st);
    return (*st)->run();
}

db::SqlResult<std::vector<std::int64_t>> FaceStore::persons_of_media(std::int64_t media_id) {
    auto st = use(sql::persons_of_media_faces());
    if (!st) return err(st.error());
    (*st)->bind(1, media_id);
    std::vector<std::int64_t> ids;
    for (;;) {
        auto step = (*st)->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return ids;
        ids.push_back((*st)->column_int(0));
    }
}

db::SqlResult<std::optional<std::int64_t>> FaceStore::person_of_face(std::int64_t face_id) {
    auto st = use(sql::person_of_face());
    if (!st) return err(st.error());
    (*st)->bind(1, face_id);
    auto step = (*st)->step();
    if (!step) return err(step.error());
    if (*step != db::Step::Row) return err(no_rows_error());
    return (*st)->column_opt_int(0);
}

db::SqlResult<std::int64_t> FaceStore::insert_person(const std::string& key, std::optional<std::string_view> name) {
    auto r = run(sql::insert_person(), [&](db::Statement& st) { st.bind(1, std::string_view(key)).bind(2, name); });
    if (!r) return err(r.error());
    return connection().last_insert_rowid();
}

db::SqlStatus FaceStore::recompute_all(const std::vector<std::int64_t>& person_ids) {
    for (auto id : person_ids) {
        if (auto r = recompute_centroid(id); !r) return err(r.error());
    }
    return {};
}

db::SqlResult<std::int64_t> FaceStore::data_version() {
    auto st = use(sql::data_version());
    if (!st) return err(st.error());
    auto step = (*st)->step();
    if (!step) return err(step.error());
    if (*step != db::Step::Row) return err(no_rows_error());
    return (*st)->column_int(0);
}

db::SqlStatus FaceStore::ensure_candidates() {
    auto version = data_version();
    if (!version) return err(version.error());
    const std::int64_t changes = sqlite3_total_changes64(connection().handle());
    if (candidates_valid_ && *version == seen_data_version_ && changes == seen_total_changes_) return {};

    candidates_valid_ = false;
    candidates_.clear();
    auto st = use(sql::match_candidates());
    if (!st) return err(st.error());
    for (;;) {
        auto step = (*st)->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) break;
        PersonCandidates::Entry e;
        e.id = (*st)->column_int(0);
        e.named = (*st)->column_int(1) != 0;
        e.bytes = store::faces::blob_column_bytes(**st, 2);
        e.centroid = embedding_column(**st, 2);
        e.eligible = (*st)->column_int(3) != 0;
        candidates_.upsert(std::move(e));
    }
    candidates_valid_ = true;
    seen_data_version_ = *version;
    seen_total_changes_ = changes;
    return {};
}

void FaceStore::note_own_writes_done() {
    if (candidates_valid_) seen_total_changes_ = sqlite3_total_changes64(connection().handle());
}

}  // namespace kestil::people
