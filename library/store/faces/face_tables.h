// Typed reads and writes of the face and person tables (face, face_scan, face_scan_error, person,
// person_embedding, person_centroid_stale) on one open connection to library.db. One FaceTables
// keeps its prepared statements for as long as it lives; each operation binds, steps and reads its
// own statement and resets it before it returns, so no read stays open between calls.
//
// No operation takes a lock or opens a transaction: the person and face store in analysis/ decides
// what to write and holds the locks and the transaction its writes run in. A column of the wrong
// type fails the read (face_rows.h); an operation that expects one row and finds none fails with
// no_rows_error().
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/statement_cache.h"
#include "library/store/faces/face_rows.h"
#include "library/store/faces/face_sql.h"

namespace kestil::store::faces {

class FaceTables {
public:
    explicit FaceTables(db::Connection& connection) : statements_(connection) {}
    FaceTables(const FaceTables&) = delete;
    FaceTables& operator=(const FaceTables&) = delete;

    db::Connection& connection() const { return statements_.connection(); }

    // The connection's view of commits made by other connections (PRAGMA data_version), and the
    // rows it changed itself since it opened.
    db::SqlResult<std::int64_t> data_version();
    std::int64_t total_changes() const;

    // --- A photo's faces ---

    // The distinct persons of the photo's faces.
    db::SqlResult<std::vector<std::int64_t>> persons_of_media(std::int64_t media_id);
    db::SqlStatus delete_faces_of_media(std::int64_t media_id);
    db::SqlStatus delete_face_scan(std::int64_t media_id);
    db::SqlStatus delete_face_scan_error(std::int64_t media_id);
    // A face the analysis found; `box` is x, y, w, h; `blob` the embedding's stored form.
    db::SqlStatus insert_detected_face(std::int64_t media_id, std::int64_t person_id,
                                       std::optional<std::int64_t> suggested_person_id, const std::array<float, 4>& box,
                                       std::span<const std::uint8_t> blob);
    // The face_scan row that makes the photo current, made with this build's models.
    db::SqlStatus insert_face_scan(std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns,
                                   std::int64_t detected);
    // A new person under `key`; its id.
    db::SqlResult<std::int64_t> insert_person(std::string_view key, std::optional<std::string_view> name);
    // Every person with a centroid, ascending id.
    db::SqlResult<std::vector<MatchCandidateRow>> match_candidates();
    // Whether the not-ignored faces of the photo are eligible now (counted media, current scan).
    db::SqlResult<bool> media_faces_eligible(std::int64_t media_id);

    // --- Centroids ---

    db::SqlResult<StoredCentroid> centroid_of_person(std::int64_t person_id);
    // Replaces the centroid with `blob` and counts one more face in it.
    db::SqlStatus fold_into_centroid(std::int64_t person_id, std::span<const std::uint8_t> blob);
    // The person's first centroid, of one face.
    db::SqlStatus insert_first_centroid(std::int64_t person_id, std::span<const std::uint8_t> blob);
    db::SqlStatus upsert_centroid(std::int64_t person_id, std::span<const std::uint8_t> blob, std::int64_t sample_count);
    db::SqlStatus delete_centroid(std::int64_t person_id);
    // The person's centroid is exact again.
    db::SqlStatus clear_centroid_stale(std::int64_t person_id);
    // Calls `each` with the embedding of every eligible face of the person, as the rows come.
    db::SqlStatus each_eligible_embedding(std::int64_t person_id, const std::function<void(const std::vector<float>&)>& each);
    db::SqlResult<std::vector<std::int64_t>> all_person_ids();

    // --- Suggestions ---

    // Named persons with an eligible face and a centroid or a stale mark, ascending id.
    db::SqlResult<std::vector<NamedCentroidRow>> named_centroids();
    // The face's embedding while the face is eligible; none otherwise.
    db::SqlResult<std::optional<std::vector<float>>> eligible_face_embedding(std::int64_t face_id);

    // --- Edits ---

    // The face's person, none for a face without one.
    db::SqlResult<std::optional<std::int64_t>> person_of_face(std::int64_t face_id);
    // Moves the face to the person (or out of every person) and clears its stored suggestion.
    db::SqlStatus set_face_person(std::int64_t face_id, std::optional<std::int64_t> person_id);
    db::SqlStatus set_face_ignored(std::int64_t face_id, bool ignored);
    db::SqlStatus rename_person(std::int64_t person_id, std::optional<std::string_view> name);
    // The face's embedding as it is stored.
    db::SqlResult<std::vector<std::uint8_t>> face_embedding_blob(std::int64_t face_id);

    // --- Listings, counts and pending work ---

    db::SqlResult<std::vector<FaceMediaFile>> next_pending_face_media(std::uint32_t limit);
    // Whether the photo is still pending with the identity it was listed with.
    db::SqlResult<bool> still_pending(const FaceMediaFile& media);
    db::SqlResult<FaceScanCounts> face_scan_counts();
    // At most `limit` of the photos that face_scan_counts counts as failed, in folder order.
    db::SqlResult<std::vector<FailedFaceMedia>> failed_face_media(std::uint32_t limit);
    db::SqlResult<std::optional<FaceMediaFile>> face_media_file(std::int64_t media_id);
    db::SqlStatus record_face_scan_error(const FaceMediaFile& media, std::string_view message);
    // Every stored failure goes but those of files that are no pictures.
    db::SqlStatus purge_face_scan_errors();
    db::SqlResult<std::vector<FaceListRow>> list_faces(const FaceListQuery& query);
    db::SqlResult<std::vector<PersonListRow>> list_people();
    db::SqlResult<std::vector<std::int64_t>> media_of_person(std::int64_t person_id);
    db::SqlResult<std::optional<std::int64_t>> media_of_face(std::int64_t face_id);
    db::SqlResult<bool> has_current_face_scan(std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns);

    // --- Sidecar export and import ---

    // Every face of the photo in face-id order, as the sidecar keeps it.
    db::SqlResult<std::vector<StoredFace>> faces_for_sidecar(std::int64_t media_id);
    // Finds or makes the person of `key`; a name replaces the stored one, none keeps it.
    db::SqlStatus upsert_person_by_key(std::string_view key, std::optional<std::string_view> name);
    db::SqlResult<std::int64_t> person_id_by_key(std::string_view key);
    db::SqlStatus insert_imported_face(std::int64_t media_id, std::optional<std::int64_t> person_id,
                                       const std::array<float, 4>& box, std::span<const std::uint8_t> blob,
                                       bool ignored);
    // Every face of the photo in face-id order, with its id and person, as the import compares them.
    db::SqlResult<std::vector<PhotoFace>> faces_of_media(std::int64_t media_id);
    db::SqlStatus delete_face(std::int64_t face_id);

private:
    // A cached statement for one use, reset when the use ends so that no read stays open.
    class Use {
    public:
        explicit Use(db::Statement* s) : s_(s) {}
        Use(Use&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
        Use& operator=(Use&&) = delete;
        ~Use() {
            if (s_) s_->reset();
        }
        db::Statement& operator*() const { return *s_; }
        db::Statement* operator->() const { return s_; }

    private:
        db::Statement* s_;
    };
    db::SqlResult<Use> use(std::string_view sql);
    db::SqlStatus run(std::string_view sql, const std::function<void(db::Statement&)>& bind);

    db::StatementCache statements_;
};

// The crop source of a face whose photo lies in a managed folder and has a current face scan; none
// for any other face.
db::SqlResult<std::optional<FaceCropSource>> find_face_crop_source(db::Connection& library, std::int64_t face_id);

// A folder whose sidecar the program wrote: its sidecar time before and after the write (none: no
// sidecar).
struct FolderSidecarTime {
    std::string folder;
    std::optional<std::int64_t> before, after;
};

// Records each folder's new sidecar time where its stored time is still the one seen before the
// write. Every folder is tried; the first failure is returned.
db::SqlStatus record_sidecar_times(db::Connection& library, std::span<const FolderSidecarTime> folders);

}  // namespace kestil::store::faces
