// Caption data for thumbnails: file name, pixel size and, on request, tags, for at
// most 512 items per call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/query/concept_index.h"
#include "library/query/query_error.h"
#include "library/sqlite.h"

namespace kestil::query {

inline constexpr std::size_t kMaxCaptionIds = 512;

struct CaptionRow {
    std::int64_t id = 0;
    std::string filename;
    std::optional<std::uint32_t> width;   // absent unless 1..4294967295
    std::optional<std::uint32_t> height;
    std::vector<std::string> tags;
};

// One row per distinct managed id, in order of first occurrence. More than
// kMaxCaptionIds ids fail with a Limit error before anything is read. With tags:
// user tags (byte order) then labels of accepted auto tags, each once by its
// trimmed lower-cased form; `locale` "en" gives English labels, anything else
// Japanese.
QueryResult<std::vector<CaptionRow>> thumbnail_label_rows(db::Connection& conn, const std::vector<std::int64_t>& ids,
                                                         bool include_tags, std::string_view locale,
                                                         const ConceptIndex& concepts);

}  // namespace kestil::query
