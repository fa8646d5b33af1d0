// The stored facts and tag names of one managed item, for the media details.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/query/query_error.h"
#include "library/sqlite.h"

namespace kestil::query {

struct MediaDetail {
    std::string filename;
    std::int64_t folder_id = 0;
    std::string folder;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::int64_t> taken_at;
    std::optional<std::string> camera;
    std::int64_t size = 0;
    std::optional<std::string> edit;
    std::optional<std::int64_t> duration_ms;
    std::vector<std::string> tags;  // byte order
};

// Nothing when no item has the id or its folder is not managed.
QueryResult<std::optional<MediaDetail>> query_media_detail(db::Connection& conn, std::int64_t id);

}  // namespace kestil::query
