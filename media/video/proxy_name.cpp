// SipHash-1-3 and the proxy file naming.
#include "media/video/proxy_name.h"

#include <sys/stat.h>

#include <bit>
#include <cstring>

#include "common/path_key.h"

namespace kestil::video {

namespace {

// Builds the path of a video's proxy by hashing what identifies the source file. video_proxy_path
// gathers the path components, a counter over their lengths and, when stat succeeds, the size and
// modification time into one byte string, which siphash13 turns into 16 hex digits. The temporary
// name is derived from the finished path, and is_proxy_file_name recognises both forms again. No
// state is kept, so the same file state leads to the same name, and changing the fed bytes or
// their order orphans existing proxies.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
};

// Shifting rather than copying memory keeps the byte order, and so the file names, the same on
// every CPU.
void append_le64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

constexpr std::int64_t kUnixToFiletimeSeconds = 11644473600;  // 1601-01-01 to 1970-01-01

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const std::size_t n = data.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // One little-endian word per load (the duplicate fingerprints hash 128 KiB per file).
        std::uint64_t m = 0;
        std::memcpy(&m, data.data() + i, 8);
        if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    // The last word holds the length modulo 256 in its top byte and the 0 to 7 left-over bytes
    // below it. With n = 10, bytes 8 and 9 fill the two lowest bytes and 0x0A the highest.
    std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
    for (std::size_t j = 0; i + j < n; ++j)
        last |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i + j])) << (8 * j);
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string proxy_folder(const DataPaths& paths) {
    const std::string parent = parent_path(paths.library_db);
    return join_path(parent.empty() ? std::string_view(".") : std::string_view(parent), "proxy");
}

std::string video_proxy_path(const DataPaths& paths, const std::string& source) {
    // Linux paths have no drive or share prefix, so only the components are fed.
    std::string fed;
    std::uint64_t counter = 0;
    for (auto c : path_components(source)) {
        fed.append(c);
        const std::uint64_t sum = counter + c.size();
        // Rotating right by 2 makes the counter depend on where the components split: "ab", "c"
        // and "a", "bc" both feed "abc", but end with 0x6000000000000000 and 0x9000000000000000.
        counter = (sum >> 2) | (sum << 62);
    }
    append_le64(fed, counter);
    struct stat st;
    // When stat fails the name rests on the path alone, which is why this function needs no error
    // result.
    if (::stat(source.c_str(), &st) == 0) {
        append_le64(fed, static_cast<std::uint64_t>(st.st_size));
        append_le64(fed, 1);
        // Counts 100 ns steps since 1601, so 1970-01-01 gives 116444736000000000 and finer
        // differences are dropped.
        const std::int64_t ticks =
            (static_cast<std::int64_t>(st.st_mtim.tv_sec) + kUnixToFiletimeSeconds) * 10000000 + st.st_mtim.tv_nsec / 100;
        append_le64(fed, static_cast<std::uint64_t>(ticks));
    }
    static const char* hex = "0123456789abcdef";
    const std::uint64_t h = siphash13(0, 0, fed);
    std::string name(16, '0');
    // Fills from the right, lowest four bits last in the name, so leading zeros are kept and the
    // length is fixed at 16.
    for (int i = 0; i < 16; ++i) name[15 - i] = hex[(h >> (4 * i)) & 0xF];
    return join_path(proxy_folder(paths), name + ".mp4");
}

std::string proxy_temp_path(const std::string& proxy_path) {
    // "<digits>.mp4" -> "<digits>.tmp.mp4"
    return proxy_path.substr(0, proxy_path.size() - 4) + ".tmp.mp4";
}

bool is_proxy_file_name(std::string_view name, bool& temporary) {
    if (name.size() < 16) return false;
    for (std::size_t i = 0; i < 16; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    const std::string_view rest = name.substr(16);
    temporary = rest == ".tmp.mp4";
    return temporary || rest == ".mp4";
}

}  // namespace kestil::video
