// The rows the auto-tag statements yield, and their readers. A column of another type than its field
// is an error of the whole read, in the library's own wording (db::not_expected_words); nothing is
// converted silently.
#pragma once

#include <cstdint>
#include <string>

#include "library/sqlite.h"

namespace kestil::store::auto_tags {

// Every image and text embedding of automatic tagging has this many values; a stored one is
// exactly kEmbeddingBlobBytes: that many little-endian single-precision floats.
inline constexpr std::size_t kEmbeddingValues = 768;
inline constexpr std::size_t kEmbeddingBlobBytes = kEmbeddingValues * 4;

// Size and modification time in nanoseconds: a file state, of a media row or of a scan row.
struct FileState {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileState&) const = default;
};

// What a scan row was made of: the file state, the model and the vocabulary revision.
struct ScanKey {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string model_key;
    std::int64_t vocab_rev = 0;
    bool operator==(const ScanKey&) const = default;
};

// Steps once: true with a row, false at the end.
db::SqlResult<bool> step_row(db::Statement& st);

// A REAL, or an INTEGER widened, narrowed to single precision.
db::SqlResult<float> f32_column(const db::Statement& st, int col);

// Columns 0.. of current_scan / snapshot_scan, and of stored_scan_identity / savable_media.
db::SqlResult<ScanKey> read_scan_key(const db::Statement& st);
db::SqlResult<FileState> read_file_state(const db::Statement& st);

}  // namespace kestil::store::auto_tags
