// The auto-tag result rows: the save, the error record, the look-ups, the snapshot and its import,
// the review and the counts.
#include "library/store/auto_tags/auto_tag_results.h"

#include <unordered_set>

#include "library/column_read.h"
#include "library/in_list.h"
#include "library/store/auto_tags/auto_tag_sql.h"

namespace kestil::store::auto_tags {

namespace {

// Runs a statement that yields nothing.
db::SqlStatus run(db::Connection& conn, const std::string& text, const std::function<void(db::Statement&)>& bind) {
    auto st = conn.prepare(text);
    if (!st) return err(st.error());
    // Binding and running share one local statement that is finalized on return. SQLite keeps the
    // count of changed rows on the connection, so callers can still read conn.changes()
    // afterwards, as long as no other write runs in between.
    bind(*st);
    return st->run();
}

// The one row that statement `text` yields for the media, read with `read`; none without a row.
template <class T>
db::SqlResult<std::optional<T>> row_of_media(db::Connection& conn, const std::string& text, std::int64_t media_id,
                                             db::SqlResult<T> (*read)(const db::Statement&)) {
    auto st = conn.prepare(text);
    if (!st) return err(st.error());
    st->bind(1, media_id);
    // Steps once, so further rows would be ignored. The caller can tell three outcomes apart: an
    // error, success with an empty optional when there is no row, and success with a value.
    auto row = step_row(*st);
    if (!row) return err(row.error());
    if (!*row) return std::optional<T>{};
    auto value = read(*st);
    if (!value) return err(value.error());
    return std::optional<T>(std::move(value).value());
}

// The text must take the media id as its one parameter and yield size, then modification time, as
// its first two columns, because read_file_state reads by position.
db::SqlResult<std::optional<FileState>> file_state_of(db::Connection& conn, const std::string& text,
                                                      std::int64_t media_id) {
    return row_of_media(conn, text, media_id, read_file_state);
}

// Same contract as file_state_of, but with four columns in the order that read_scan_key expects:
// size, time, model key, vocabulary revision.
db::SqlResult<std::optional<ScanKey>> scan_key_of(db::Connection& conn, const std::string& text,
                                                  std::int64_t media_id) {
    return row_of_media(conn, text, media_id, read_scan_key);
}

// Steps a grouped count to its end, handing each (word, count) row to `add`.
db::SqlStatus grouped_counts(db::Connection& conn, const std::string& text, std::span<const std::int64_t> ids,
                             const std::function<void(std::string_view, std::uint64_t)>& add) {
    auto st = conn.prepare(text);
    if (!st) return err(st.error());
    // The text must have been built for exactly ids.size() placeholders, which is why callers pass
    // the same chunk to the SQL builder and to this function.
    db::bind_ids(*st, ids);
    for (;;) {
        auto row = step_row(*st);
        if (!row) return err(row.error());
        if (!*row) return {};
        auto word = db::read_text(*st, 0);
        if (!word) return err(word.error());
        auto count = db::read_integer(*st, 1, db::not_expected_words);
        if (!count) return err(count.error());
        // The word is a view of a string that dies with this round of the loop, so `add` must copy
        // it to keep it. Rows handed over before a later row fails are not taken back.
        add(*word, static_cast<std::uint64_t>(*count));
    }
}

// Reads by position: id, folder, file name, size, time, precision flag. The first column of an
// unexpected type fails the whole photo, and any non-zero flag counts as precise.
db::SqlResult<TargetPhoto> read_target_photo(const db::Statement& st) {
    auto id = db::read_integer(st, 0, db::not_expected_words);
    if (!id) return err(id.error());
    auto folder = db::read_text(st, 1);
    if (!folder) return err(folder.error());
    auto name = db::read_text(st, 2);
    if (!name) return err(name.error());
    auto size = db::read_integer(st, 3, db::not_expected_words);
    if (!size) return err(size.error());
    auto mtime = db::read_integer(st, 4, db::not_expected_words);
    if (!mtime) return err(mtime.error());
    auto precise = db::read_integer(st, 5, db::not_expected_words);
    if (!precise) return err(precise.error());
    return TargetPhoto{*id, std::move(folder).value(), std::move(name).value(), *size, *mtime, *precise != 0};
}

}  // namespace

// Results.

db::SqlResult<bool> write_scan_result(db::Connection& conn, const ScanTarget& t,
                                      std::optional<std::span<const std::uint8_t>> embedding,
                                      std::span<const TagScore> candidates) {
    // The check comes before the first write, so false leaves the tables untouched. A target of
    // size 100 and time 5 is turned away when the media row now says 100 and 6, since the result
    // describes a file state that is gone.
    auto media = file_state_of(conn, sql::savable_media(), t.media_id);
    if (!media) return err(media.error());
    if (!*media || **media != FileState{t.size, t.mtime_ns}) return false;

    // Must be read before the upsert below, which stores the target's own size and time in the
    // scan row. Read afterwards it would always match, and tags reviewed for another file state
    // would be kept.
    auto stored = file_state_of(conn, sql::stored_scan_identity(), t.media_id);
    if (!stored) return err(stored.error());
    const bool retain = *stored && **stored == FileState{t.size, t.mtime_ns};
    // No scan row, or one of another file state, means the existing tags say nothing about this
    // file, so accepted and rejected ones go as well as suggestions.
    if (!retain) {
        auto r = run(conn, sql::delete_tags_of_media(), [&](db::Statement& st) { st.bind(1, t.media_id); });
        if (!r) return err(r.error());
    }
    auto scan = run(conn, sql::upsert_complete_scan(), [&](db::Statement& st) {
        st.bind(1, t.media_id).bind(2, t.size).bind(3, t.mtime_ns).bind(4, std::string_view(t.model_key)).bind(5, t.vocab_rev);
        // A scan without an embedding binds NULL explicitly, so parameter 6 has a defined value in
        // both cases.
        if (embedding) st.bind_blob(6, embedding->data(), embedding->size());
        else st.bind_null(6);
    });
    if (!scan) return err(scan.error());

    // One statement serves all candidates. The retained form has to cope with concepts that
    // already carry a review status, while the new form runs after the tags were deleted.
    auto upsert = conn.prepare(retain ? sql::upsert_retained_suggestion() : sql::upsert_new_suggestion());
    if (!upsert) return err(upsert.error());
    // Holds views into the candidates' ids, not copies, which works because the caller's span
    // outlives this function.
    std::unordered_set<std::string_view> proposed;
    for (const auto& c : candidates) {
        // SQLite accepts new bindings only on a statement that is not mid-run, so each round
        // resets first. On the first round this has no effect.
        upsert->reset();
        upsert->bind(1, t.media_id).bind(2, c.concept_id).bind(3, static_cast<double>(c.score));
        if (auto r = upsert->run(); !r) return err(r.error());
        proposed.insert(c.concept_id);
    }

    auto suggested = conn.prepare(sql::suggested_concepts());
    if (!suggested) return err(suggested.error());
    suggested->bind(1, t.media_id);
    // Ids are collected first and deleted after the loop, so that no row disappears under the
    // running SELECT. With stored suggestions cat and dog and candidates dog and bird, the query
    // sees cat, dog and bird, and only cat becomes stale. When nothing was retained, the list
    // stays empty.
    std::vector<std::string> stale;
    for (;;) {
        auto row = step_row(*suggested);
        if (!row) return err(row.error());
        if (!*row) break;
        auto id = db::read_text(*suggested, 0);
        if (!id) return err(id.error());
        if (!proposed.contains(*id)) stale.push_back(std::move(id).value());
    }
    for (const auto& id : stale) {
        auto r = run(conn, sql::delete_suggestion(),
                     [&](db::Statement& st) { st.bind(1, t.media_id).bind(2, std::string_view(id)); });
        if (!r) return err(r.error());
    }
    return true;
}

// The conditions on file state and on an existing complete row sit in the statement itself, so
// there is no separate look-up as in write_scan_result. The changed-row count tells whether they
// held.
db::SqlResult<bool> write_scan_error(db::Connection& conn, const ScanTarget& target, std::string_view error_text) {
    auto r = run(conn, sql::record_scan_error(), [&](db::Statement& st) {
        st.bind(1, target.media_id).bind(2, target.size).bind(3, target.mtime_ns);
        st.bind(4, std::string_view(target.model_key)).bind(5, target.vocab_rev).bind(6, error_text);
    });
    if (!r) return err(r.error());
    return conn.changes() == 1;
}

db::SqlResult<std::optional<ScanKey>> read_current_scan(db::Connection& conn, std::int64_t media_id) {
    return scan_key_of(conn, sql::current_scan(), media_id);
}

db::SqlResult<std::optional<std::string>> read_scan_error(db::Connection& conn, const ScanTarget& target) {
    auto st = conn.prepare(sql::scan_error());
    if (!st) return err(st.error());
    // All five values take part in the match. An error recorded under vocabulary revision 7 is not
    // found for a target with revision 8, so a changed key reads as no recorded failure.
    st->bind(1, target.media_id).bind(2, target.size).bind(3, target.mtime_ns);
    st->bind(4, std::string_view(target.model_key)).bind(5, target.vocab_rev);
    auto row = step_row(*st);
    if (!row) return err(row.error());
    if (!*row) return std::optional<std::string>{};
    auto text = db::read_text(*st, 0);
    if (!text) return err(text.error());
    return std::optional<std::string>(std::move(text).value());
}

db::SqlResult<std::optional<FileState>> read_stored_scan_state(db::Connection& conn, std::int64_t media_id) {
    // Uses the same statement as the retain decision in write_scan_result, so both see the same
    // stored file state.
    return file_state_of(conn, sql::stored_scan_identity(), media_id);
}

// Sidecar snapshot and import.

db::SqlResult<std::optional<ScanKey>> read_snapshot_scan(db::Connection& conn, std::int64_t media_id) {
    return scan_key_of(conn, sql::snapshot_scan(), media_id);
}

db::SqlResult<std::vector<TagRow>> read_snapshot_tags(db::Connection& conn, std::int64_t media_id) {
    auto st = conn.prepare(sql::snapshot_tags());
    if (!st) return err(st.error());
    st->bind(1, media_id);
    std::vector<TagRow> tags;
    // The list is returned only once the rows run out. A failing row or column drops what was
    // gathered, so a caller never gets a partial snapshot, and an empty list means the media has
    // no tags.
    for (;;) {
        auto row = step_row(*st);
        if (!row) return err(row.error());
        if (!*row) return tags;
        auto id = db::read_text(*st, 0);
        if (!id) return err(id.error());
        auto score = f32_column(*st, 1);
        if (!score) return err(score.error());
        auto status = db::read_text(*st, 2);
        if (!status) return err(status.error());
        tags.push_back({std::move(id).value(), *score, std::move(status).value()});
    }
}

db::SqlResult<bool> write_imported_scan(db::Connection& conn, std::int64_t media_id, const ScanKey& s,
                                        std::span<const ImportedTag> tags) {
    // Same guard as in write_scan_result, but through the look-up that also admits duplicates. It
    // too runs before any write.
    auto media = file_state_of(conn, sql::importable_media(), media_id);
    if (!media) return err(media.error());
    if (!*media || **media != FileState{s.size, s.mtime_ns}) return false;

    // Unlike a scan result, an import never merges: earlier tags go even when the file state is
    // the same, and the review status comes from the imported tags. An empty list therefore leaves
    // a scan row without tags.
    auto del = run(conn, sql::delete_tags_of_media(), [&](db::Statement& st) { st.bind(1, media_id); });
    if (!del) return err(del.error());
    auto scan = run(conn, sql::import_scan(), [&](db::Statement& st) {
        st.bind(1, media_id).bind(2, s.size).bind(3, s.mtime_ns).bind(4, std::string_view(s.model_key)).bind(5, s.vocab_rev);
    });
    if (!scan) return err(scan.error());

    auto insert = conn.prepare(sql::insert_tag());
    if (!insert) return err(insert.error());
    for (const auto& tag : tags) {
        insert->reset();
        insert->bind(1, media_id).bind(2, tag.concept_id).bind(3, static_cast<double>(tag.score)).bind(4, tag.status);
        if (auto r = insert->run(); !r) return err(r.error());
    }
    return true;
}

// Review.

db::SqlResult<bool> write_tag_status(db::Connection& conn, std::int64_t media_id, std::string_view concept_id,
                                     std::string_view status) {
    auto r = run(conn, sql::set_one_status(),
                 [&](db::Statement& st) { st.bind(1, media_id).bind(2, concept_id).bind(3, status); });
    if (!r) return err(r.error());
    return conn.changes() == 1;
}

db::SqlResult<std::uint64_t> write_suggestions_status(db::Connection& conn, std::span<const std::int64_t> media_ids,
                                                      std::string_view status) {
    std::uint64_t changed = 0;
    auto done = db::for_each_id_chunk(media_ids, [&](std::span<const std::int64_t> chunk) -> db::SqlStatus {
        auto r = run(conn, sql::bulk_review(chunk.size()), [&](db::Statement& st) {
            // The status takes parameter 1, so the ids start at 2: a chunk of three ids fills
            // parameters 2, 3 and 4.
            st.bind(1, status);
            db::bind_ids(st, chunk, 2);
        });
        if (!r) return r;
        // SQLite's count covers the latest statement only, so it is added up per chunk: 40 and
        // then 7 changed rows give 47. After a failure the total is lost, and chunks already
        // written stay unless the caller's transaction rolls back.
        changed += static_cast<std::uint64_t>(conn.changes());
        return {};
    });
    if (!done) return err(done.error());
    return changed;
}

// The review dialog and the scan's choice of photos.

db::SqlStatus count_states(db::Connection& conn, std::span<const std::int64_t> media_ids,
                           const std::function<void(std::string_view state, std::uint64_t count)>& scans,
                           const std::function<void(std::string_view status, std::uint64_t count)>& tags) {
    // The callbacks run once per word and chunk, so they must add rather than assign: "suggested"
    // may arrive as 30 from one chunk and 12 from the next, for 42 in all.
    return db::for_each_id_chunk(media_ids, [&](std::span<const std::int64_t> chunk) -> db::SqlStatus {
        if (auto r = grouped_counts(conn, sql::count_scans(chunk.size()), chunk, scans); !r) return r;
        return grouped_counts(conn, sql::count_tags(chunk.size()), chunk, tags);
    });
}

db::SqlResult<std::vector<TargetPhoto>> read_target_photos(db::Connection& conn, std::span<const std::int64_t> media_ids) {
    std::vector<TargetPhoto> out;
    auto done = db::for_each_id_chunk(media_ids, [&](std::span<const std::int64_t> chunk) -> db::SqlStatus {
        // Prepared anew for each chunk, because the number of placeholders follows the chunk's
        // size and the last one may be shorter.
        auto st = conn.prepare(sql::tag_targets(chunk.size()));
        if (!st) return err(st.error());
        db::bind_ids(*st, chunk);
        for (;;) {
            auto row = step_row(*st);
            if (!row) return err(row.error());
            // Ends this chunk only. The photos stay in `out`, and the next chunk's are appended
            // behind them without a sort across chunks.
            if (!*row) return {};
            auto photo = read_target_photo(*st);
            if (!photo) return err(photo.error());
            out.push_back(std::move(photo).value());
        }
    });
    if (!done) return err(done.error());
    return out;
}

}  // namespace kestil::store::auto_tags
