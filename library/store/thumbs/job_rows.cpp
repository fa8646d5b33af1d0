// The reads of the thumbnail job selection.
#include "library/store/thumbs/job_rows.h"

#include "library/in_list.h"
#include "library/store/media/media_sql.h"
#include "library/store/thumbs/thumb_columns.h"
#include "library/store/thumbs/thumb_sql.h"

namespace kestil::store::thumbs {

namespace {

// Reads the statement to its end. An error on any row drops the rows collected so far, so the
// caller gets the whole list or none of it. The statement must already be bound and must yield the
// seven columns of the candidate texts in their order.
db::SqlResult<std::vector<Candidate>> read_candidates(db::Statement& st) {
    std::vector<Candidate> rows;
    for (;;) {
        auto step = st.step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return rows;
        // This takes columns 0 to 2, so the reads below start at index 3; a column added to the
        // candidate texts before these would shift them all.
        auto file = read_media_file_columns(st);
        if (!file) return err(file.error());
        auto kind = db::read_integer(st, 3, ColumnWords{"kind"});
        if (!kind) return err(kind.error());
        // Duration and mtime are read as optionals, so a NULL there is kept as an empty value
        // instead of ending the read with a type error.
        auto duration = db::read_opt_integer(st, 4, ColumnWords{"duration_ms"});
        if (!duration) return err(duration.error());
        auto size = db::read_integer(st, 5, ColumnWords{"size"});
        if (!size) return err(size.error());
        auto mtime = db::read_opt_integer(st, 6, ColumnWords{"mtime_ns"});
        if (!mtime) return err(mtime.error());
        rows.push_back(Candidate{file->id, std::move(file->path), std::move(file->filename), *kind, *duration, *size,
                                 *mtime});
    }
}

// Expects the media id in column 0 and ignores further columns. Ids that occur twice collapse into
// one entry, and the order of the rows is lost.
db::SqlResult<IdSet> read_id_set(db::Statement& st) {
    IdSet ids;
    for (;;) {
        auto step = st.step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return ids;
        auto id = db::read_integer(st, 0, ColumnWords{"media_id"});
        if (!id) return err(id.error());
        ids.insert(*id);
    }
}

// The ids of one statement over `ids` bound as ?1…?n.
db::SqlResult<IdSet> ids_among(db::Connection& conn, const std::string& sql, std::span<const std::int64_t> ids) {
    // `sql` must hold one placeholder per id, numbered from ?1, so callers build it from the
    // length of the same span.
    auto st = conn.prepare(sql);
    if (!st) return err(st.error());
    db::bind_ids(*st, ids);
    return read_id_set(*st);
}

// Runs one statement per chunk and merges the results. `sql_for` gets the length of each chunk,
// since the last may be shorter: 900 ids at 400 a statement ask for texts with 400, 400 and 100
// placeholders.
template <class SqlFor>
db::SqlResult<IdSet> ids_in_chunks(db::Connection& conn, std::span<const std::int64_t> ids, SqlFor&& sql_for) {
    IdSet found;
    auto walked = db::for_each_id_chunk(ids, [&](std::span<const std::int64_t> chunk) -> db::SqlStatus {
        auto rows = ids_among(conn, sql_for(chunk.size()), chunk);
        if (!rows) return err(rows.error());
        found.insert(rows->begin(), rows->end());
        return {};
    });
    // A chunk's error comes back through the walk, and the ids found in earlier chunks are dropped
    // with it.
    if (!walked) return err(walked.error());
    return found;
}

}  // namespace

db::SqlResult<FailureMap> thumb_failures(db::Connection& thumbs) {
    auto st = thumbs.prepare(sql::kAllFailures);
    if (!st) return err(st.error());
    FailureMap map;
    for (;;) {
        auto step = st->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return map;
        std::int64_t v[5];
        // The names follow the column order of kAllFailures, because `i` picks both the column and
        // the name used in its error.
        static constexpr const char* kNames[] = {"media_id", "size", "mtime_ns", "decoder_rev", "error_class"};
        for (int i = 0; i < 5; ++i) {
            auto col = db::read_integer(*st, i, ColumnWords{kNames[i]});
            if (!col) return err(col.error());
            v[i] = *col;
        }
        // The first value is the key and the others fill FailureRow in the order of its fields: a
        // row 7, 1000, 50, 2, 1 becomes entry 7 with size 1000, mtime_ns 50, decoder_rev 2 and
        // error_class 1.
        map[v[0]] = FailureRow{v[1], v[2], v[3], v[4]};
    }
}

db::SqlResult<std::vector<Candidate>> candidates(db::Connection& library, std::optional<std::int64_t> folder_id) {
    // Only the folder text has a parameter, so the bind below depends on the same condition. Both
    // texts require a managed folder: the id of an unmanaged or unknown one gives an empty list,
    // not an error.
    auto st = library.prepare(folder_id ? sql::candidates_of_folder_sql() : sql::candidates_sql());
    if (!st) return err(st.error());
    if (folder_id) st->bind(1, *folder_id);
    return read_candidates(*st);
}

db::SqlResult<std::vector<Candidate>> candidates_among(db::Connection& library, std::span<const std::int64_t> ids) {
    // Unlike the texts of candidates(), this one has no ORDER BY and leaves out every duplicate,
    // even one with a star or a tag. Ids that do not qualify are simply missing from the result,
    // so it can be shorter than `ids` and in another order.
    auto st = library.prepare(sql::candidates_by_ids_sql(ids.size()));
    if (!st) return err(st.error());
    db::bind_ids(*st, ids);
    return read_candidates(*st);
}

db::SqlResult<std::vector<std::int64_t>> media_ids_of_folder(db::Connection& library, std::int64_t folder_id) {
    auto st = library.prepare(media::sql::kMediaIdsOfFolder);
    if (!st) return err(st.error());
    st->bind(1, folder_id);
    // The ids keep the order in which the statement yields them; no rows give an empty vector.
    std::vector<std::int64_t> ids;
    for (;;) {
        auto step = st->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return ids;
        auto id = db::read_integer(*st, 0, ColumnWords{"id"});
        if (!id) return err(id.error());
        ids.push_back(*id);
    }
}

db::SqlResult<IdSet> thumbs_from_revision(db::Connection& thumbs, std::int64_t min_rev) {
    auto st = thumbs.prepare(sql::kThumbsFromRevision);
    if (!st) return err(st.error());
    st->bind(1, min_rev);
    return read_id_set(*st);
}

db::SqlResult<IdSet> thumbs_from_revision_among(db::Connection& thumbs, std::span<const std::int64_t> ids,
                                                std::int64_t min_rev) {
    // Every revision is read and compared here, so one statement text serves every revision.
    auto st = thumbs.prepare(sql::thumb_revisions_by_ids_sql(ids.size()));
    if (!st) return err(st.error());
    db::bind_ids(*st, ids);
    IdSet current;
    for (;;) {
        auto step = st->step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return current;
        auto id = db::read_integer(*st, 0, ColumnWords{"media_id"});
        if (!id) return err(id.error());
        auto rev = db::read_integer(*st, 1, ColumnWords{"rev"});
        if (!rev) return err(rev.error());
        // The bound is inclusive: with `min_rev` 3, revisions 3 and 4 are kept and 2 is not. A
        // media with an older thumbnail and one without any row look the same to the caller, as
        // both are missing from the set.
        if (*rev >= min_rev) current.insert(*id);
    }
}

db::SqlResult<IdSet> thumbs_from_revision_in_chunks(db::Connection& thumbs, std::span<const std::int64_t> ids,
                                                    std::int64_t min_rev) {
    // The revision is written into the text instead of being bound, which leaves ?1 onwards to the
    // ids, as ids_among binds them.
    return ids_in_chunks(thumbs, ids, [&](std::size_t n) { return sql::thumbs_from_revision_by_ids_sql(n, min_rev); });
}

db::SqlResult<IdSet> all_sprites(db::Connection& thumbs) {
    auto st = thumbs.prepare(sql::kAllSprites);
    if (!st) return err(st.error());
    return read_id_set(*st);
}

db::SqlResult<IdSet> sprites_among(db::Connection& thumbs, std::span<const std::int64_t> ids) {
    // All ids go into a single statement, so SQLite's limit on bound variables caps the list;
    // sprites_in_chunks takes longer ones.
    return ids_among(thumbs, sql::sprites_by_ids_sql(ids.size()), ids);
}

db::SqlResult<IdSet> sprites_in_chunks(db::Connection& thumbs, std::span<const std::int64_t> ids) {
    // The text builder itself serves as `sql_for`, the chunk length becoming its `n`.
    return ids_in_chunks(thumbs, ids, sql::sprites_by_ids_sql);
}

}  // namespace kestil::store::thumbs
