// The text-embedding cache file that the worker writes and the scan reads after a
// "labels" reply names its cache key. Layout, integers little-endian:
//   "ORMTXT01" | header length h (u32, 1..4096) | h bytes of JSON
//   {"format":1,"cache_key":…,"count":n,"dimensions":768} | n × 768 float32
// and nothing after the vectors. The program only reads it; the worker writes it to a
// temporary name and renames it into place. Any file that fails a check is not used:
// the scan asks the worker once to rebuild it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestil::tags {

inline constexpr std::string_view kTextCacheMagic = "ORMTXT01";
inline constexpr std::uint32_t kTextCacheMaxHeader = 4096;

struct TextEmbeddingCacheHeader {
    std::uint32_t format = 0;
    std::string cache_key;
    std::uint64_t count = 0;
    std::uint64_t dimensions = 0;
};

// The four members in any order, others ignored, each required with its JSON type.
// Fails with the JSON reader's description.
Result<TextEmbeddingCacheHeader> parse_text_embedding_cache_header(std::string_view header);

// The `count` vectors of the file whose header carries exactly `cache_key`, or the
// failure text of the first check that fails (size overflow, metadata, size limit, read,
// magic, header length, header JSON, key/count/dimensions/length). The size limit is
// tested on the metadata before any byte is read.
Result<std::vector<std::vector<float>>> read_text_embedding_cache(const std::string& path, std::string_view cache_key,
                                                                   std::uint64_t count);

// The payload after the header cut into `count` vectors of 768 little-endian floats; the
// caller has checked that it holds exactly count × 3072 bytes.
std::vector<std::vector<float>> split_cached_text_embeddings(std::span<const std::uint8_t> payload,
                                                             std::uint64_t count);

}  // namespace kestil::tags
