// Reading the text-embedding cache file.
#include "analysis/tags/runtime/text_embedding_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "library/store/auto_tags/auto_tag_rows.h"
#include "platform/fs/regular_file.h"
#include "platform/os_error.h"

namespace kestil::tags {

using store::auto_tags::kEmbeddingValues;

namespace {

// Reads the label vectors from the cache file and refuses it unless every part agrees with what
// the caller expects. The reader bounds the size first, then checks magic, header length, header
// JSON and finally key, count, dimensions and exact length. Only then is the payload cut into
// vectors, because the splitting step does no bounds checks of its own. Each failure is returned
// as a text, which lets the labels exchange ask for a rebuild.
constexpr std::uint64_t kVectorBytes = kEmbeddingValues * 4;
// The magic's 8 bytes and the 4 of the header length: the JSON starts at byte 12.
constexpr std::uint64_t kPrefixBytes = kTextCacheMagic.size() + 4;

std::uint32_t read_u32_le(const std::uint8_t* p) {
    // Each byte is widened before its shift, so the result does not depend on the host's byte
    // order: 00 10 00 00 reads as 4096.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// On failure `out` keeps its value and `why` holds the reason.
template <class T>
bool take_unsigned(const nlohmann::json& object, const char* name, T& out, std::string& why) {
    auto it = object.find(name);
    if (it == object.end()) {
        why = std::string("missing field `") + name + "`";
        return false;
    }
    // Accepts a non-negative number in either integer form; negative numbers, fractions such as
    // 1.0 and strings are refused.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
        why = std::string("invalid type for `") + name + "`, expected an unsigned integer";
        return false;
    }
    const std::uint64_t v = it->get<std::uint64_t>();
    // The limit follows the field's type: 4294967296 fits `count` but is out of range for
    // `format`.
    if (v > std::numeric_limits<T>::max()) {
        why = std::string("`") + name + "` is out of range";
        return false;
    }
    out = static_cast<T>(v);
    return true;
}

}  // namespace

Result<TextEmbeddingCacheHeader> parse_text_embedding_cache_header(std::string_view header) {
    // With exceptions switched off, bad JSON comes back as a discarded value, which the next line
    // tests.
    auto value = nlohmann::json::parse(header, nullptr, false);
    if (value.is_discarded()) return err("the header is not JSON");
    if (!value.is_object()) return err("invalid type, expected a header object");
    TextEmbeddingCacheHeader h;
    std::string why;
    if (!take_unsigned(value, "format", h.format, why)) return err(why);
    auto key = value.find("cache_key");
    if (key == value.end()) return err("missing field `cache_key`");
    if (!key->is_string()) return err("invalid type for `cache_key`, expected a string");
    h.cache_key = key->get<std::string>();
    if (!take_unsigned(value, "count", h.count, why)) return err(why);
    if (!take_unsigned(value, "dimensions", h.dimensions, why)) return err(why);
    return h;
}

Result<std::vector<std::vector<float>>> read_text_embedding_cache(const std::string& path, std::string_view cache_key,
                                                                   std::uint64_t count) {
    constexpr std::uint64_t kMax = UINT64_MAX;
    // The divisions come first so that the product in the last test cannot wrap.
    if (count > kMax / kEmbeddingValues || count > kMax / kVectorBytes ||
        count * kVectorBytes >= kMax - (kTextCacheMaxHeader - 1))
        return err("text_embedding_cache_size_overflow");
    const std::uint64_t payload = count * kVectorBytes;
    const std::uint64_t room = kPrefixBytes + kTextCacheMaxHeader;
    // For 100 labels the payload is 307,200 bytes and the room 12 + 4096, so the largest file
    // accepted is 311,308 bytes. A sum that would wrap is held at the maximum instead.
    const std::uint64_t largest = payload > kMax - room ? kMax : payload + room;

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return err("text_embedding_cache_metadata_failed: " + platform::os_error_text(errno));
    // Refuses an oversized file before reading it. The file can still change before the read, so
    // the reader gets a limit of its own.
    if (static_cast<std::uint64_t>(st.st_size) > largest) return err("text_embedding_cache_limit_exceeded");

    // Only a regular file is read (a FIFO or a device in its place never is), and never past the
    // limit; the limit stays below SIZE_MAX, where the reader's one byte more would wrap.
    auto data = platform::read_regular_file(path, std::min<std::uint64_t>(largest, SIZE_MAX - 1));
    if (!data) {
        // A file that grew after the metadata check ends with the same text as one that was too
        // large from the start.
        if (data.error().too_large) return err("text_embedding_cache_limit_exceeded");
        return err("text_embedding_cache_read_failed: " + data.error().text);
    }
    const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(data->data()), data->size());

    // The length test must come first: it keeps the magic comparison and the header length read
    // inside the file.
    if (file.size() < kPrefixBytes || std::string_view(reinterpret_cast<const char*>(file.data()),
                                                       kTextCacheMagic.size()) != kTextCacheMagic)
        return err("text_embedding_cache_format_invalid");
    const std::uint32_t h = read_u32_le(file.data() + kTextCacheMagic.size());
    // The subtraction cannot wrap, since the file is known to hold at least the prefix.
    if (h == 0 || h > kTextCacheMaxHeader || h > file.size() - kPrefixBytes)
        return err("text_embedding_cache_header_invalid");
    auto header = parse_text_embedding_cache_header(
        std::string_view(reinterpret_cast<const char*>(file.data() + kPrefixBytes), h));
    if (!header) return err("text_embedding_cache_header_read_failed");
    // The length must match exactly: 100 labels with a 90-byte header need 12 + 90 + 307,200 =
    // 307,302 bytes. This also gives the splitting step the payload size it relies on.
    if (header->format != 1 || header->cache_key != cache_key || header->count != count ||
        header->dimensions != kEmbeddingValues || file.size() != kPrefixBytes + h + payload)
        return err("text_embedding_cache_key_or_dimension_mismatch");
    return split_cached_text_embeddings(file.subspan(kPrefixBytes + h), count);
}

std::vector<std::vector<float>> split_cached_text_embeddings(std::span<const std::uint8_t> payload,
                                                             std::uint64_t count) {
    std::vector<std::vector<float>> vectors;
    vectors.reserve(count);
    const std::uint8_t* p = payload.data();
    for (std::uint64_t i = 0; i < count; ++i) {
        // The reference is used only until the next `emplace_back`, and the reserve above keeps
        // the outer vector from moving.
        std::vector<float>& v = vectors.emplace_back(kEmbeddingValues);
        for (float& x : v) {
            // The bits are taken over unchanged, so 00 00 80 3F becomes 1.0; the values themselves
            // are not judged here.
            x = std::bit_cast<float>(read_u32_le(p));
            p += 4;
        }
    }
    return vectors;
}

}  // namespace kestil::tags
