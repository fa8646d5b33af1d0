// The result store: the save, the error record and the look-ups of the auto-tag scan.
#include "analysis/tags/auto_tag_store.h"

#include <cmath>
#include <functional>
#include <unordered_set>

#include "analysis/tags/invalid_input.h"
#include "analysis/tags/model_key.h"
#include "library/store/auto_tags/auto_tag_sql.h"
#include "library/store/faces/embedding_blob.h"

namespace kestil::tags {

namespace sql = store::auto_tags::sql;
using store::auto_tags::kEmbeddingValues;
using store::auto_tags::read_file_state;
using store::auto_tags::read_scan_key;
using store::auto_tags::step_row;
using store::auto_tags::text_column;

namespace {

bool valid_scan_key(std::string_view model_key, std::int64_t vocab_rev) {
    return is_valid_model_key(model_key) && vocab_rev == kVocabularyRevision;
}

bool valid_candidates(std::span<const ConceptCandidate> candidates) {
    std::unordered_set<std::string_view> seen;
    for (const auto& c : candidates) {
        if (!std::isfinite(c.score) || c.score < -1.0f || c.score > 1.0f) return false;
        if (!is_catalogue_concept(c.id) || !seen.insert(c.id).second) return false;
    }
    return true;
}

// The stored blob of an embedding: each value divided by the vector's length in double precision
// and rounded to single precision. None when the vector is unusable.
std::optional<std::vector<std::uint8_t>> unit_blob(std::span<const float> embedding) {
    if (embedding.size() != kEmbeddingValues) return std::nullopt;
    double sum = 0.0;
    for (float v : embedding) {
        if (!std::isfinite(v)) return std::nullopt;
        sum += static_cast<double>(v) * static_cast<double>(v);
    }
    const double norm = std::sqrt(sum);
    if (!(sum > 0.0) || !std::isfinite(norm)) return std::nullopt;
    std::vector<float> unit(embedding.size());
    for (std::size_t i = 0; i < embedding.size(); ++i) unit[i] = static_cast<float>(static_cast<double>(embedding[i]) / norm);
    return store::faces::embedding_to_blob(unit);
}

db::SqlResult<db::Statement> prepared(db::Connection& conn, const std::string& text) { return conn.prepare(text); }

// Runs a statement that yields nothing.
db::SqlStatus run(db::Connection& conn, const std::string& text, const std::function<void(db::Statement&)>& bind) {
    auto st = conn.prepare(text);
    if (!st) return err(st.error());
    bind(*st);
    return st->run();
}

db::SqlResult<std::optional<FileState>> file_state_of(db::Connection& conn, const std::string& text,
                                                      std::int64_t media_id) {
    auto st = prepared(conn, text);
    if (!st) return err(st.error());
    st->bind(1, media_id);
    auto row = step_row(*st);
    if (!row) return err(row.error());
    if (!*row) return std::optional<FileState>{};
    auto state = read_file_state(*st);
    if (!state) return err(state.error());
    return std::optional<FileState>(*state);
}

// The save's writes, inside its transaction; false when the media row no longer matches.
db::SqlResult<bool> write_results(db::Connection& conn, const ScanTarget& t,
                                  const std::optional<std::vector<std::uint8_t>>& blob,
                                  std::span<const ConceptCandidate> candidates) {
    auto media = file_state_of(conn, sql::savable_media(), t.media_id);
    if (!media) return err(media.error());
    if (!*media || **media != FileState{t.size, t.mtime_ns}) return false;

    auto stored = file_state_of(conn, sql::stored_scan_identity(), t.media_id);
    if (!stored) return err(stored.error());
    const bool retain = *stored && **stored == FileState{t.size, t.mtime_ns};
    if (!retain) {
        auto r = run(conn, sql::delete_tags_of_media(), [&](db::Statement& st) { st.bind(1, t.media_id); });
        if (!r) return err(r.error());
    }
    auto scan = run(conn, sql::upsert_complete_scan(), [&](db::Statement& st) {
        st.bind(1, t.media_id).bind(2, t.size).bind(3, t.mtime_ns).bind(4, std::string_view(t.model_key)).bind(5, t.vocab_rev);
        if (blob) st.bind_blob(6, blob->data(), blob->size());
        else st.bind_null(6);
    });
    if (!scan) return err(scan.error());

    auto upsert = conn.prepare(retain ? sql::upsert_retained_suggestion() : sql::upsert_new_suggestion());
    if (!upsert) return err(upsert.error());
    std::unordered_set<std::string_view> proposed;
    for (const auto& c : candidates) {
        upsert->reset();
        upsert->bind(1, t.media_id).bind(2, std::string_view(c.id)).bind(3, static_cast<double>(c.score));
        if (auto r = upsert->run(); !r) return err(r.error());
        proposed.insert(c.id);
    }

    auto suggested = conn.prepare(sql::suggested_concepts());
    if (!suggested) return err(suggested.error());
    suggested->bind(1, t.media_id);
    std::vector<std::string> stale;
    for (;;) {
        auto row = step_row(*suggested);
        if (!row) return err(row.error());
        if (!*row) break;
        auto id = text_column(*suggested, 0);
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

}  // namespace

bool is_catalogue_concept(std::string_view id) {
    static const std::unordered_set<std::string_view> ids = [] {
        std::unordered_set<std::string_view> s;
        for (const auto& c : concept_catalogue().concepts) s.insert(c.id);
        return s;
    }();
    return ids.contains(id);
}

db::DbResult<bool> save_auto_tag_results(db::Connection& conn, const ScanTarget& target,
                                         std::optional<std::span<const float>> embedding,
                                         std::span<const ConceptCandidate> candidates) {
    if (!valid_scan_key(target.model_key, target.vocab_rev) || !valid_candidates(candidates))
        return err(invalid_input_error());
    std::optional<std::vector<std::uint8_t>> blob;
    if (embedding) {
        blob = unit_blob(*embedding);
        if (!blob) return err(invalid_input_error());
    }
    db::Transaction tx(conn);
    if (auto r = tx.begin(); !r) return err(r.error());
    auto written = write_results(conn, target, blob, candidates);
    if (!written) return err(written.error());
    if (!*written) return false;  // the transaction rolls back as it goes out of scope
    if (auto r = tx.commit(); !r) return err(r.error());
    return true;
}

db::DbResult<bool> record_auto_tag_scan_error(db::Connection& conn, const ScanTarget& target,
                                              std::string_view error_text) {
    if (!valid_scan_key(target.model_key, target.vocab_rev)) return err(invalid_input_error());
    auto r = run(conn, sql::record_scan_error(), [&](db::Statement& st) {
        st.bind(1, target.media_id).bind(2, target.size).bind(3, target.mtime_ns);
        st.bind(4, std::string_view(target.model_key)).bind(5, target.vocab_rev).bind(6, error_text);
    });
    if (!r) return err(r.error());
    return conn.changes() == 1;
}

db::DbResult<std::optional<ScanKey>> current_auto_tag_scan(db::Connection& conn, std::int64_t media_id) {
    auto st = conn.prepare(sql::current_scan());
    if (!st) return err(st.error());
    st->bind(1, media_id);
    auto row = step_row(*st);
    if (!row) return err(row.error());
    if (!*row) return std::optional<ScanKey>{};
    auto key = read_scan_key(*st);
    if (!key) return err(key.error());
    return std::optional<ScanKey>(std::move(key).value());
}

db::DbResult<std::optional<std::string>> auto_tag_scan_error(db::Connection& conn, const ScanTarget& target) {
    auto st = conn.prepare(sql::scan_error());
    if (!st) return err(st.error());
    st->bind(1, target.media_id).bind(2, target.size).bind(3, target.mtime_ns);
    st->bind(4, std::string_view(target.model_key)).bind(5, target.vocab_rev);
    auto row = step_row(*st);
    if (!row) return err(row.error());
    if (!*row) return std::optional<std::string>{};
    auto text = text_column(*st, 0);
    if (!text) return err(text.error());
    return std::optional<std::string>(std::move(text).value());
}

db::DbResult<std::optional<FileState>> stored_scan_identity(db::Connection& conn, std::int64_t media_id) {
    auto r = file_state_of(conn, sql::stored_scan_identity(), media_id);
    if (!r) return err(r.error());
    return *r;
}

}  // namespace kestil::tags
