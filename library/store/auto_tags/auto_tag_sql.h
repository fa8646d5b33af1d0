// The statements of the auto-tag tables (auto_tag_scan, auto_tag). Every statement text lives here
// once; the typed functions of auto_tag_results.h and embedding_rows.h run them.
//
// Terms the statements share:
// - file identity of a media row: its size and COALESCE(mtime_ns, mtime*1e9);
// - current scan: a complete auto_tag_scan row of the media's file identity, in a managed folder.
//   The reads that choose photos for analysis (and the save and the error record) also demand that
//   the media is no duplicate; review, lists, counts, snapshots and imports do not.
#pragma once

#include <cstddef>
#include <string>

namespace kestil::store::auto_tags::sql {

// Result store.
const std::string& current_scan();         // ?1 media -> size, mtime_ns, model_key, vocab_rev
const std::string& scan_error();           // ?1 media ?2 size ?3 mtime_ns ?4 key ?5 rev -> error
const std::string& stored_scan_identity(); // ?1 media -> size, mtime_ns (either state)
const std::string& savable_media();        // ?1 media -> size, time (managed, no duplicate)
const std::string& delete_tags_of_media(); // ?1 media
const std::string& upsert_complete_scan(); // ?1 media ?2 size ?3 mtime_ns ?4 key ?5 rev ?6 blob
const std::string& upsert_new_suggestion();       // ?1 media ?2 concept ?3 score; status reset
const std::string& upsert_retained_suggestion();  // ?1 media ?2 concept ?3 score; status kept
const std::string& suggested_concepts();          // ?1 media -> concept_id
const std::string& delete_suggestion();           // ?1 media ?2 concept
const std::string& record_scan_error();  // ?1 media ?2 size ?3 mtime_ns ?4 key ?5 rev ?6 error

// Stored embeddings.
const std::string& cached_embedding();  // ?1 media ?2 key ?3 rev or NULL -> embedding
// Every current photo embedding of model ?1: id, filename, embedding, folder path, size, time,
// whether mtime_ns is known. The same with the media ids restricted to ?2..?3 (inclusive).
const std::string& search_embeddings();
const std::string& search_embeddings_in_range();
const std::string& scan_id_bounds();  // -> min(media_id), max(media_id); NULLs for an empty table

// Review.
const std::string& set_one_status();  // ?1 media ?2 concept ?3 status
std::string bulk_review(std::size_t ids);  // ?1 status, ?2.. the ids

// Sidecar snapshot and import.
const std::string& snapshot_scan();    // ?1 media -> size, mtime_ns, model_key, vocab_rev
const std::string& snapshot_tags();    // ?1 media -> concept_id, score, status by concept id
const std::string& importable_media(); // ?1 media -> size, time (managed; duplicates allowed)
const std::string& import_scan();      // ?1 media ?2 size ?3 mtime_ns ?4 key ?5 rev
const std::string& insert_tag();       // ?1 media ?2 concept ?3 score ?4 status

// The photos of a chunk of media ids (?1..?n) that an auto-tag scan may analyse: managed, no
// duplicate; by folder sort key, capture time and id -> id, folder path, filename, size, time,
// whether mtime_ns is known.
std::string tag_targets(std::size_t ids);

// Counts over a chunk of distinct media ids bound as ?1..?n.
std::string count_scans(std::size_t ids);  // -> state, count
std::string count_tags(std::size_t ids);   // -> status, count

}  // namespace kestil::store::auto_tags::sql
