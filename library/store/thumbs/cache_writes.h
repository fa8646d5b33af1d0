// The statements of the thumbnail cache writer: a media row's colour and upright size in
// library.db, and the thumb, sprite and failure rows of thumbs.db. They are prepared once per
// writer and kept for every batch; the writer owns the transactions and the library writer lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "library/sqlite.h"

namespace kestil::store::thumbs {

class CacheWriteStatements {
public:
    // Prepares the library statement on first use, on `library`.
    db::SqlStatus prepare_library(db::Connection& library);
    // Prepares the cache statements on first use, on `thumbs`: thumb, sprite, failure removal,
    // failure, the first error ending it.
    db::SqlStatus prepare_cache(db::Connection& thumbs);

    // Each binds and runs its statement, which its half's prepare call must have prepared, and
    // leaves it reset, also after a failure, so it never keeps the connection busy between batches.
    db::SqlStatus set_color_and_size(std::int64_t media_id, std::int64_t color, std::int64_t width, std::int64_t height);
    db::SqlStatus put_thumb(std::int64_t media_id, std::int64_t rev, std::span<const std::uint8_t> jpeg);
    db::SqlStatus delete_failure(std::int64_t media_id);
    db::SqlStatus put_sprite(std::int64_t media_id, std::span<const std::uint8_t> jpeg,
                             std::optional<std::int64_t> sample_duration_ms);
    db::SqlStatus put_failure(std::int64_t media_id, std::int64_t size, std::int64_t mtime_ns, std::int64_t decoder_rev,
                              std::int64_t error_class);

private:
    std::optional<db::Statement> update_media_;
    std::optional<db::Statement> thumb_;
    std::optional<db::Statement> sprite_;
    std::optional<db::Statement> unfail_;
    std::optional<db::Statement> fail_;
};

}  // namespace kestil::store::thumbs
