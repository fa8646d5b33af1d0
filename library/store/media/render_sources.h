// What a render of a photo from the library needs of its rows: where the file lies, its stored
// edit, the user's quarter-turn rotation, its kind and its stored size. The export and the print
// image read the same columns with the same checks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/sqlite.h"

namespace kestil::store::media {

struct RenderSource {
    std::string path;                 // the folder's path joined with the file name
    std::optional<std::string> edit;  // the stored edit text; none for NULL
    std::uint16_t rotate = 0;         // clockwise degrees
    std::uint8_t kind = 0;            // 1 is a video
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One prepared statement for many ids on one connection (the caller owns any transaction).
class RenderSourceReader {
public:
    static db::SqlResult<RenderSourceReader> prepare(db::Connection& conn);

    // Nothing when the id has no row. A column of another type or outside its field's range
    // (rotate 0..65535, kind 0..255, width and height 32-bit) fails with a conversion text.
    db::SqlResult<std::optional<RenderSource>> read(std::int64_t media_id);

private:
    explicit RenderSourceReader(db::Statement st) : st_(std::move(st)) {}
    db::Statement st_;
};

// The rows of `ids` in order, read in one deferred transaction that commits once the statement is
// finalised. Each entry is its id's own read: nothing without a row, or the read's error.
db::SqlResult<std::vector<db::SqlResult<std::optional<RenderSource>>>> read_render_sources(
    db::Connection& conn, std::span<const std::int64_t> ids);

}  // namespace kestil::store::media
