// The result store: the checks of a save and of an error record, and the look-ups of the auto-tag
// scan, over the rows of library/store/auto_tags.
#include "analysis/tags/auto_tag_store.h"

#include <cmath>
#include <unordered_set>

#include "analysis/tags/builtin_catalogue.h"
#include "analysis/tags/invalid_input.h"
#include "analysis/tags/model_key.h"
#include "library/store/faces/embedding_blob.h"

namespace kestil::tags {

using store::auto_tags::kEmbeddingValues;

namespace {

// Stricter than the sidecar import, which also takes older revisions: a fresh result or failure
// must belong to exactly the current vocabulary.
bool valid_scan_key(std::string_view model_key, std::int64_t vocab_rev) {
    return is_valid_model_key(model_key) && vocab_rev == kVocabularyRevision;
}

// An empty list is valid, so a scan that proposed nothing can still be saved. A repeated id fails
// the whole list instead of being merged.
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
    // Summing in double keeps the squares of large finite floats from overflowing: 1e30 squared is
    // 1e60, beyond single precision but well within double.
    double sum = 0.0;
    for (float v : embedding) {
        if (!std::isfinite(v)) return std::nullopt;
        sum += static_cast<double>(v) * static_cast<double>(v);
    }
    const double norm = std::sqrt(sum);
    // An all-zero vector has no direction and would lead to a division by zero below, so it is
    // refused.
    if (!(sum > 0.0) || !std::isfinite(norm)) return std::nullopt;
    std::vector<float> unit(embedding.size());
    // With 3 and 4 as the only nonzero values, the norm is 5 and they are stored as 0.6 and 0.8.
    for (std::size_t i = 0; i < embedding.size(); ++i) unit[i] = static_cast<float>(static_cast<double>(embedding[i]) / norm);
    return store::faces::embedding_to_blob(unit);
}

}  // namespace

bool is_catalogue_concept(std::string_view id) {
    // The set holds views into the ids of the shared catalogue, which stays alive and unchanged
    // until exit. Building it calls concept_catalogue(), so the first look-up may also load the
    // catalogue.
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
    // All input checks, including the embedding's below, come before the transaction, so a refused
    // save leaves the tables as they were.
    if (!valid_scan_key(target.model_key, target.vocab_rev) || !valid_candidates(candidates))
        return err(invalid_input_error());
    std::optional<std::vector<std::uint8_t>> blob;
    // A missing embedding is allowed and is written as none; one that is present but unusable
    // fails the save instead of being treated as missing.
    if (embedding) {
        blob = unit_blob(*embedding);
        if (!blob) return err(invalid_input_error());
    }
    std::vector<store::auto_tags::TagScore> scores;
    scores.reserve(candidates.size());
    for (const auto& c : candidates) scores.push_back({c.id, c.score});
    db::Transaction tx(conn);
    if (auto r = tx.begin(); !r) return err(r.error());
    // The span only views `blob`, which therefore has to stay alive until the write returns.
    auto written = store::auto_tags::write_scan_result(
        conn, target, blob ? std::optional<std::span<const std::uint8_t>>(*blob) : std::nullopt, scores);
    if (!written) return err(written.error());
    if (!*written) return false;  // the transaction rolls back as it goes out of scope
    // Without this commit the destructor of `tx` would undo the write, so true is returned only
    // after it.
    if (auto r = tx.commit(); !r) return err(r.error());
    return true;
}

db::DbResult<bool> record_auto_tag_scan_error(db::Connection& conn, const ScanTarget& target,
                                              std::string_view error_text) {
    // Only the key is checked; the error text is passed on as it is. Unlike the save, this
    // function opens no transaction of its own.
    if (!valid_scan_key(target.model_key, target.vocab_rev)) return err(invalid_input_error());
    auto written = store::auto_tags::write_scan_error(conn, target, error_text);
    if (!written) return err(written.error());
    // False is not a failure: it says that no row was written.
    return *written;
}

db::DbResult<std::optional<ScanKey>> current_auto_tag_scan(db::Connection& conn, std::int64_t media_id) {
    auto key = store::auto_tags::read_current_scan(conn, media_id);
    // The outer result tells whether the read worked, the inner optional whether there is such a
    // scan; callers have to test both.
    if (!key) return err(key.error());
    return std::move(key).value();
}

db::DbResult<std::optional<std::string>> auto_tag_scan_error(db::Connection& conn, const ScanTarget& target) {
    // The look-up does not validate the target as the writers do, so a key of another revision is
    // not reported as invalid input.
    auto text = store::auto_tags::read_scan_error(conn, target);
    if (!text) return err(text.error());
    return std::move(text).value();
}

db::DbResult<std::optional<FileState>> stored_scan_identity(db::Connection& conn, std::int64_t media_id) {
    auto state = store::auto_tags::read_stored_scan_state(conn, media_id);
    if (!state) return err(state.error());
    return *state;
}

}  // namespace kestil::tags
