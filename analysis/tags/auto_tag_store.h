// The auto-tag result store: per photo the outcome of the latest automatic tagging of one state of
// its file (a scan row with the photo's embedding, or a failure) and the concept tags proposed for
// it with the user's review status.
//
// None of these operations takes a lock; writers run under auto_tag_update_lock() and, inside it,
// the library writer lock. Bad input (model key, revision, scores, concept ids, embedding) is the
// invalid-input error (invalid_input.h) before any statement runs; database failures are the
// SQLite variant of LibraryDbError, with every open transaction rolled back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tags/concept_ranking.h"
#include "library/db.h"
#include "library/store/auto_tags/auto_tag_results.h"

namespace kestil::tags {

using store::auto_tags::FileState;
using store::auto_tags::ScanKey;
// A result to save: the file state it belongs to and the scan key it was made with.
using store::auto_tags::ScanTarget;

// In one transaction: false (nothing changed) when the media row is missing, unmanaged, a duplicate
// or of another file state; otherwise the complete scan row with the embedding scaled to unit length
// (NULL without one) and the candidates as suggestions, and true. A scan row of the same file state
// (either state) keeps the review: candidates already present keep their status and take the new
// score, accepted and rejected tags not proposed again stay; every other earlier suggestion goes.
// Without such a row every earlier tag of the media goes first.
db::DbResult<bool> save_auto_tag_results(db::Connection& conn, const ScanTarget& target,
                                         std::optional<std::span<const float>> embedding,
                                         std::span<const ConceptCandidate> candidates);

// Turns the media's scan row into an error row with these values, only while the media row has
// this file state (managed, no duplicate), never over a complete row of the same size and time.
// True when a row was written. The tags are never touched.
db::DbResult<bool> record_auto_tag_scan_error(db::Connection& conn, const ScanTarget& target,
                                              std::string_view error_text);

// The media's current complete scan (no duplicate), if any.
db::DbResult<std::optional<ScanKey>> current_auto_tag_scan(db::Connection& conn, std::int64_t media_id);

// The error text recorded for exactly this file state and scan key while the media row still has it.
db::DbResult<std::optional<std::string>> auto_tag_scan_error(db::Connection& conn, const ScanTarget& target);

// The file state of the media's scan row in either state.
db::DbResult<std::optional<FileState>> stored_scan_identity(db::Connection& conn, std::int64_t media_id);

// Whether `id` names a concept of the catalogue (automatic or not); a set built once.
bool is_catalogue_concept(std::string_view id);

}  // namespace kestil::tags
