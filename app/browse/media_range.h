// Byte ranges of the media protocol: which part of a file one request asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestil::browse {

// An open range ("bytes=N-") is answered with at most this many bytes, so a video
// element reading open ranges gets the file in pieces.
inline constexpr std::uint64_t kOpenRangeBytes = 8ull * 1024 * 1024;

struct RangeDecision {
    enum class Kind { Whole, Partial, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::uint64_t start = 0;  // first byte
    std::uint64_t end = 0;    // last byte, inclusive
};

// `header` is the Range value. A missing or malformed header, another unit, several
// ranges, or a range whose end lies before its start are answered with the whole
// file. A start at or past the end of the file, a suffix of zero bytes, or any range
// of an empty file is unsatisfiable. "bytes=-N" is the last N bytes.
RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t total);

// "bytes START-END/TOTAL"
std::string content_range(std::uint64_t start, std::uint64_t end, std::uint64_t total);

}  // namespace kestil::browse
