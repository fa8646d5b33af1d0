// The embedding reads: one photo's embedding, the search rows, the id bounds.
#include "library/store/auto_tags/embedding_rows.h"

#include "library/column_read.h"
#include "library/store/auto_tags/auto_tag_rows.h"
#include "library/store/auto_tags/auto_tag_sql.h"
#include "library/store/faces/embedding_blob.h"

namespace kestil::store::auto_tags {

namespace {

// The current row of a search statement. Every column is read, in order, so a mistyped row fails
// whatever its blob holds.
db::SqlResult<SearchRow> read_search_row(const db::Statement& st) {
    auto id = db::read_integer(st, 0, db::not_expected_words);
    if (!id) return err(id.error());
    auto filename = db::read_text_view(st, 1, db::not_expected_words);
    if (!filename) return err(filename.error());
    auto blob = db::read_opt_blob(st, 2, db::not_expected_words);
    if (!blob) return err(blob.error());
    auto folder = db::read_text_view(st, 3, db::not_expected_words);
    if (!folder) return err(folder.error());
    auto size = db::read_integer(st, 4, db::not_expected_words);
    if (!size) return err(size.error());
    auto mtime = db::read_integer(st, 5, db::not_expected_words);
    if (!mtime) return err(mtime.error());
    auto precise = db::read_integer(st, 6, db::not_expected_words);
    if (!precise) return err(precise.error());
    return SearchRow{*id, *filename, *blob, *folder, *size, *mtime, *precise != 0};
}

// Steps a bound search statement to its end, handing every row to `each`.
db::SqlStatus stream_rows(db::Statement& st, const SearchRowSink& each) {
    for (;;) {
        // Two different ends meet here: a failed result is an SQL error, while a successful false
        // is the regular end of the rows.
        auto row = step_row(st);
        if (!row) return err(row.error());
        if (!*row) return {};
        auto read = read_search_row(st);
        // Rows already handed over are not taken back, so after an error the receiver holds a
        // partial result.
        if (!read) return err(read.error());
        // The row's texts and blob point into the statement's current row, so the receiver has to
        // finish before the loop steps again.
        each(*read);
    }
}

}  // namespace

db::SqlResult<std::optional<std::vector<float>>> read_cached_embedding(db::Connection& conn, std::int64_t media_id,
                                                                       std::string_view model_key,
                                                                       std::optional<std::int64_t> vocab_rev) {
    auto st = conn.prepare(sql::cached_embedding());
    if (!st) return err(st.error());
    // Without a revision the third parameter is NULL, which switches off the revision test in the
    // statement.
    st->bind(1, media_id).bind(2, model_key).bind(3, vocab_rev);
    auto row = step_row(*st);
    if (!row) return err(row.error());
    if (!*row) return std::optional<std::vector<float>>{};
    auto blob = db::read_opt_blob(*st, 0, db::not_expected_words);
    if (!blob) return err(blob.error());
    // A NULL blob or one of another length counts as no embedding rather than as an error: 768
    // values need 3072 bytes, so 3068 bytes give none. The test has to come before the decoding,
    // which dereferences the blob.
    if (!*blob || (*blob)->size() != kEmbeddingBlobBytes) return std::optional<std::vector<float>>{};
    return std::optional<std::vector<float>>(faces::embedding_from_blob(**blob));
}

db::SqlStatus read_search_rows(db::Connection& conn, std::string_view model_key, const SearchRowSink& each) {
    auto st = conn.prepare(sql::search_embeddings());
    if (!st) return err(st.error());
    st->bind(1, model_key);
    return stream_rows(*st, each);
}

db::SqlResult<SearchRangeReader> SearchRangeReader::open(db::Connection& conn) {
    auto st = conn.prepare(sql::search_embeddings_in_range());
    if (!st) return err(st.error());
    // The reader takes over the prepared statement, so later ranges skip the prepare. The
    // statement belongs to `conn`, which must stay open as long as the reader is used.
    return SearchRangeReader(std::move(st).value());
}

db::SqlStatus SearchRangeReader::read(std::string_view model_key, std::int64_t low, std::int64_t high,
                                      const SearchRowSink& each) {
    // Reset comes first because SQLite refuses to bind to a statement that is still in the middle
    // of its rows, as it is when an earlier range ended with a mistyped column.
    st_.reset();
    st_.bind(1, model_key).bind(2, low).bind(3, high);
    return stream_rows(st_, each);
}

db::SqlResult<std::optional<MediaIdBounds>> read_scan_id_bounds(db::Connection& conn) {
    auto st = conn.prepare(sql::scan_id_bounds());
    if (!st) return err(st.error());
    auto row = step_row(*st);
    if (!row) return err(row.error());
    // MIN and MAX yield one row even for an empty table, with NULL in both columns. Testing for
    // NULL before the typed reads turns that case into none instead of a type error.
    if (!*row || st->is_null(0) || st->is_null(1)) return std::optional<MediaIdBounds>{};
    auto lo = db::read_integer(*st, 0, db::not_expected_words);
    if (!lo) return err(lo.error());
    auto hi = db::read_integer(*st, 1, db::not_expected_words);
    if (!hi) return err(hi.error());
    return std::optional<MediaIdBounds>(MediaIdBounds{*lo, *hi});
}

}  // namespace kestil::store::auto_tags
