// Little-endian fields of on-disk structures, read from byte spans. Every reader of the NTFS
// format checks `fits` before it reads a field, so a field never reaches past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestil::fast_index {

using Bytes = std::span<const std::uint8_t>;

// Whether [offset, offset + length) lies inside a buffer of `size` bytes, without overflow.
constexpr bool fits(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
}

inline std::uint16_t le16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline std::uint32_t le32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline std::uint64_t le64(Bytes b, std::size_t at) {
    return static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
}

// A file reference: the record number in the low 48 bits, the record's sequence number above.
constexpr std::uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;
constexpr std::uint64_t record_number_of(std::uint64_t reference) { return reference & kRecordNumberMask; }
constexpr std::uint16_t sequence_of(std::uint64_t reference) { return static_cast<std::uint16_t>(reference >> 48); }
constexpr std::uint64_t make_reference(std::uint64_t record, std::uint16_t sequence) {
    return (record & kRecordNumberMask) | static_cast<std::uint64_t>(sequence) << 48;
}

}  // namespace kestil::fast_index
