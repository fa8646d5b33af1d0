// The person and face store: what the face run, the face commands, the listings and the sidecar
// import and export do with the face and person tables (grouping, centroids, suggestions), over the
// tables' typed reads and writes (library/store/faces/face_tables.h). One FaceStore works on one
// open connection to library.db and keeps the tables' prepared statements (and, for the face run,
// the set of match candidates) for as long as it lives.
//
// Locks: no operation takes a lock. Callers of the writers hold the face update lock and, inside
// it, the library writer lock (face_update_lock.h); readers use their own read-only connections.
// Errors are the database layer's error (its text is the display text the page receives). The
// writers that change several rows run one transaction ("BEGIN DEFERRED") and roll back as a whole
// on the first failure.
//
// Centroids: every person that takes part in matching has one stored centroid (person_embedding),
// the normalised sum of its eligible faces' embeddings. Every write here that changes a person's
// faces recomputes that person's centroid. Changes made outside the store (a photo removed or
// changed, a folder no longer managed, a duplicate link) mark the persons concerned stale through
// the schema's triggers (person_centroid_stale); a recompute clears the mark, and
// rebuild_person_centroids, which the face run calls at its start, clears them all. Suggestions use
// a named person's stored centroid unless it is marked, and the live mean of its faces when it is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/faces/people/embedding_math.h"
#include "analysis/faces/people/person_candidates.h"
#include "library/store/faces/face_tables.h"
#include "userdata/sidecar/records.h"

namespace kestil::people {

using store::faces::FaceListQuery;
using store::faces::FaceListRow;
using store::faces::FaceMediaFile;
using store::faces::FaceScanCounts;
using store::faces::FailedFaceMedia;
using store::faces::kFaceModelRev;
using store::faces::PersonListRow;

// One face the analysis found: its box as fractions of the picture, and its (unit length) embedding.
struct DetectedFace {
    float x = 0, y = 0, w = 0, h = 0;
    std::vector<float> embedding;
};

// How saved faces are grouped: a face joins the most similar unnamed person at or above the group
// threshold, else founds one; with a suggestion threshold the most similar named person at or
// above it is stored as the face's suggestion.
struct GroupingSettings {
    float group_threshold = similarity_threshold(75);
    std::optional<float> suggestion_threshold = similarity_threshold(85);
};

// The longest person name, in characters: naming refuses a longer one, so every name the library
// holds comes back from its sidecar.
inline constexpr std::size_t kMaxPersonNameChars = 200;
// The longest embedding a sidecar may bring in.
inline constexpr std::size_t kMaxImportedEmbedding = 4096;

// Whether a name has more than kMaxPersonNameChars characters, and the error that refuses it (in
// the process locale).
bool person_name_too_long(std::string_view name);
db::SqliteError person_name_too_long_error();

class FaceStore {
public:
    explicit FaceStore(db::Connection& connection);
    FaceStore(const FaceStore&) = delete;
    FaceStore& operator=(const FaceStore&) = delete;

    db::Connection& connection() const { return tables_.connection(); }

    // --- Clustering on save ---

    // Replaces what the library knows about the faces of one analysed photo: its old faces, scan
    // and error rows go (their persons' centroids are recomputed without them), each new face with a
    // finite embedding and box joins or founds an unnamed person, and the face_scan row that makes
    // the photo current is written last. `detected` counts every given face, skipped ones too.
    db::SqlStatus save_face_scan(const FaceMediaFile& media, std::span<const DetectedFace> faces,
                                 const GroupingSettings& settings);

    // The most similar candidate: a person with a centroid of the embedding's length and an eligible
    // face; named persons, or unnamed ones without a face in `media_id`.
    db::SqlResult<std::optional<PersonMatch>> best_person_match(std::span<const float> embedding, std::int64_t media_id,
                                                                bool named);

    // --- Centroids ---

    // Folds one face into the person's centroid: old x count + embedding, normalised; count + 1.
    // No centroid row: the no-rows error.
    db::SqlStatus add_face_to_centroid(std::int64_t person_id, std::span<const float> embedding);
    // Rebuilds one centroid from the person's eligible faces; deletes it when there is none.
    db::SqlStatus recompute_person_centroid(std::int64_t person_id);
    // Recomputes every person's centroid in one transaction.
    db::SqlStatus rebuild_person_centroids();

    // --- Named-person suggestions ---

    // Clears the suggestion of every row, then, with a finite threshold, suggests for each row that
    // is not ignored and has no named person the named person whose centroid is most similar to the
    // face, at or above the threshold (equal scores: the lower person id).
    db::SqlStatus suggest_named_persons(std::vector<FaceListRow>& rows, std::optional<float> threshold);

    // --- Edits ---

    // Moves a face to a person (any, named or not) or out of every person; clears its stored
    // suggestion; recomputes the old person's and the new person's centroids.
    db::SqlStatus assign_face_to_person(std::int64_t face_id, std::optional<std::int64_t> person_id);
    // Hides or shows a face; its person's centroid is recomputed.
    db::SqlStatus set_face_ignored(std::int64_t face_id, bool ignored);
    // Names a person with the name trimmed of Unicode white space; nothing left clears the name, and
    // a name longer than kMaxPersonNameChars is refused. An unknown person id changes nothing and is
    // no error.
    db::SqlStatus rename_person(std::int64_t person_id, std::string_view name);
    // Starts a new named person from one face (a blank or over-long name fails before anything
    // changes); the face's embedding becomes its centroid, and the face's former person is recomputed.
    db::SqlStatus name_face_as_new_person(std::int64_t face_id, std::string_view name);

    // --- Listings, counts and pending work ---

    db::SqlResult<std::vector<FaceMediaFile>> next_pending_face_media(std::uint32_t limit);
    // Whether a photo listed by next_pending_face_media is still pending with the identity it was
    // listed with (a scan may have changed it or restored its faces from a sidecar since).
    db::SqlResult<bool> still_pending(const FaceMediaFile& media);
    db::SqlResult<FaceScanCounts> face_scan_counts();
    db::SqlResult<std::vector<FailedFaceMedia>> failed_face_media(std::uint32_t limit);
    db::SqlResult<std::optional<FaceMediaFile>> face_media_path(std::int64_t media_id);
    db::SqlStatus record_face_scan_error(const FaceMediaFile& media, std::string_view message);
    db::SqlStatus purge_face_scan_errors();
    db::SqlResult<std::vector<FaceListRow>> list_face_rows(const FaceListQuery& query);
    db::SqlResult<std::vector<PersonListRow>> list_people_rows();
    // The media with a face of the person, and the media of one face (none: no such face).
    db::SqlResult<std::vector<std::int64_t>> media_of_person(std::int64_t person_id);
    db::SqlResult<std::optional<std::int64_t>> media_of_face(std::int64_t face_id);
    db::SqlResult<bool> has_current_face_scan(std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns);

    // --- Sidecar export and import ---

    // Every face of the media in face-id order, as its sidecar keeps it.
    db::SqlResult<std::vector<sidecar::FaceRecord>> faces_for_sidecar(std::int64_t media_id);
    // Replaces the media's faces with a sidecar's records; a face the media holds already (the same
    // box and embedding) is kept with its id, only its person and ignored mark taken from the
    // record, so reading an unchanged sidecar again changes no face. Records with an empty or non-finite
    // embedding or a non-finite box are left out, as the analysis leaves such faces out; an empty
    // name counts as none. Persons are found or made by key; every person touched, and every person
    // that owned the media's faces before, is recomputed. A record the library cannot hold (a name
    // longer than naming accepts, an over-long embedding) refuses the whole photo: nothing changes,
    // the photo is not marked as analysed, and the reason is returned.
    db::SqlResult<std::optional<std::string>> import_faces_from_sidecar(std::int64_t media_id, std::int64_t size,
                                                                        std::int64_t mtime_ns,
                                                                        std::span<const sidecar::FaceRecord> faces);

private:
    struct CentroidChange {
        bool removed = false;
        std::vector<float> centroid;
        std::size_t bytes = 0;
    };
    db::SqlResult<CentroidChange> recompute_centroid(std::int64_t person_id);
    db::SqlResult<std::vector<float>> live_mean_of_person(std::int64_t person_id);
    db::SqlStatus recompute_all(const std::vector<std::int64_t>& person_ids);
    db::SqlStatus fold_face_into(std::int64_t person_id, std::span<const float> embedding, CentroidChange* change);

    // The candidate set (person_candidates.h): usable when the connection saw no foreign commit and
    // no write of its own that the store did not account for.
    db::SqlStatus ensure_candidates();
    void note_own_writes_done();
    void forget_candidates() { candidates_valid_ = false; }
    db::SqlStatus save_faces(const FaceMediaFile& media, std::span<const DetectedFace> faces,
                             const GroupingSettings& settings, std::vector<std::int64_t>& grouped);

    store::faces::FaceTables tables_;
    PersonCandidates candidates_;
    bool candidates_valid_ = false;
    std::int64_t seen_data_version_ = -1;
    std::int64_t seen_total_changes_ = -1;
};

}  // namespace kestil::people
