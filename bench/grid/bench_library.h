// Builds the benchmark library: a library.db of many media rows spread over many
// folders with a realistic mix of dates, kinds, ratings, tags and user data, and a
// thumbs.db with current thumbnails for most videos.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace kestil::bench {

struct LibraryShape {
    std::int64_t media = 1000000;
    std::int64_t folders = 20000;
    std::uint64_t seed = 20240601;
};

// Words the generator plants, so every case can name what it looks for.
inline constexpr const char* kUniqueFolderWord = "Kyotoautumn";  // in exactly one folder's name
inline constexpr const char* kFilenameWord = "beach";            // in about 1% of file names only
inline constexpr const char* kTagName = "family";                // a tag on about 1% of items

Status build_bench_library(const std::string& dir, const LibraryShape& shape);

}  // namespace kestil::bench
