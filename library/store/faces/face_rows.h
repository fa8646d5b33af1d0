// The rows the face statements yield, and their readers. A column of the wrong type, or a count
// that does not fit its field, is an error of the whole read; nothing is truncated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/sqlite.h"

namespace kestil::store::faces {

// One photo for the face run: the identity the analysis sees, and where the file lies.
struct FaceMediaFile {
    std::int64_t media_id = 0;
    std::string folder;     // the folder's path as the scan stored it
    std::string file_name;  // the media's name inside it
    std::string path;       // folder and name joined with one "/"
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FaceMediaFile&) const = default;
};

struct FaceScanCounts {
    std::uint32_t processed = 0;  // counted media with a current face scan
    std::uint32_t total = 0;      // counted photos
    std::uint32_t detected = 0;   // eligible faces
    std::uint32_t failed = 0;     // counted photos whose analysis failed for their current identity
    bool operator==(const FaceScanCounts&) const = default;
};

// A photo whose analysis failed, and the failure as it was stored.
struct FailedFaceMedia {
    std::int64_t media_id = 0;
    std::string path;
    std::string stored_failure;
    bool operator==(const FailedFaceMedia&) const = default;
};

// One face of a faces page.
struct FaceListRow {
    std::int64_t id = 0;
    std::int64_t media_id = 0;
    std::optional<std::int64_t> person_id;
    std::optional<std::string> person_name;  // none: no person, or an unnamed one
    std::optional<std::int64_t> suggested_person_id;
    std::optional<std::string> suggested_person_name;
    float x = 0, y = 0, w = 0, h = 0;
    bool ignored = false;
};

// Which faces a faces page holds.
struct FaceListQuery {
    std::optional<std::int64_t> person_id;  // none: every face; 0: faces without a person
    bool include_ignored = false;
    std::uint32_t limit = 100;
    std::uint32_t offset = 0;
};

// One person of the people listing.
struct PersonListRow {
    std::int64_t id = 0;
    std::optional<std::string> name;
    std::uint32_t face_count = 0;                        // not-ignored faces on counted media with a current scan
    std::uint32_t photo_count = 0;                       // distinct media of those faces
    std::optional<std::int64_t> representative_face_id;  // the lowest of those face ids
    bool operator==(const PersonListRow&) const = default;
};

// One face as the sidecar keeps it.
struct StoredFace {
    std::optional<std::string> person_key;
    std::optional<std::string> name;
    std::array<float, 4> box{};  // x, y, w, h
    std::vector<float> embedding;
    bool ignored = false;
};

// One face of a photo as the sidecar import compares it with a record.
struct PhotoFace {
    std::int64_t id = 0;
    std::optional<std::int64_t> person_id;
    std::array<float, 4> box{};  // x, y, w, h
    std::vector<float> embedding;
    bool ignored = false;
};

// One person that a new face can be matched with (face_sql.h match_candidates).
struct MatchCandidateRow {
    std::int64_t id = 0;
    bool named = false;
    bool eligible = false;  // has an eligible face
    std::size_t bytes = 0;  // length of the stored centroid blob
    std::vector<float> centroid;
};

// A person's stored centroid and the number of faces folded into it.
struct StoredCentroid {
    std::vector<float> embedding;
    std::int64_t sample_count = 0;
};

// A named person that suggestions compare faces with (face_sql.h named_centroids). A stale
// person's stored centroid is not read: its faces say what it is.
struct NamedCentroidRow {
    std::int64_t id = 0;
    std::string name;
    bool stale = false;
    std::vector<float> centroid;  // empty when stale
};

// Where a face's crop is cut from: the photo as the scan stored it, and the face's box.
struct FaceCropSource {
    std::string folder;
    std::string file_name;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::array<float, 4> box{};  // x, y, w, h
};

// Readers of the current row of the statements named after them (face_sql.h).
db::SqlResult<FaceMediaFile> read_face_media_file(const db::Statement& st);  // face_media_file, next_pending
db::SqlResult<FaceScanCounts> read_face_scan_counts(const db::Statement& st);
db::SqlResult<FailedFaceMedia> read_failed_face_media(const db::Statement& st);
db::SqlResult<FaceListRow> read_face_list_row(const db::Statement& st);
db::SqlResult<PersonListRow> read_person_list_row(const db::Statement& st);
db::SqlResult<StoredFace> read_stored_face(const db::Statement& st);  // faces_for_sidecar
db::SqlResult<PhotoFace> read_photo_face(const db::Statement& st);    // faces_of_media
db::SqlResult<FaceCropSource> read_face_crop_source(const db::Statement& st);

// The error of an edit or a lookup that expected one row and found none.
db::SqliteError no_rows_error();
inline constexpr const char* kNoRowsText = db::kNoRowsText;

}  // namespace kestil::store::faces
