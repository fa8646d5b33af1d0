// Shared pieces of the fast-index tests: a fixture image per test, the catalogue's view of it
// compared with the fixture's own list, and patching single records of an image.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "indexer/fast_index/block_source.h"
#include "indexer/fast_index/enumerate_mft.h"
#include "indexer/fast_index/ntfs_volume.h"
#include "tests/support/ntfs_image.h"
#include "tests/support/temp_dir.h"

namespace kestil::fast_index {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CandidateRecord rather than move to the testing one. With it, a failed comparison of candidate
// lists prints paths and sizes instead of raw bytes.
inline void PrintTo(const CandidateRecord& c, std::ostream* os) {
    *os << "{" << c.path << ", record " << c.record << ", " << c.size << " bytes, " << c.modified.sec << "."
        << c.modified.nsec << "}";
}
}  // namespace kestil::fast_index

namespace kestil::fast_index::testing {

using kestil::testing::FixtureFile;
using kestil::testing::NtfsImage;
using kestil::testing::script_line;

inline std::string mkdir_line(const std::string& p) { return script_line({"mkdir", p}); }
// The time is in nanoseconds since 1970, so 1650000000000000000 is second 1650000000.
inline std::string file_line(const std::string& p, std::uint64_t size, std::int64_t mtime_ns) {
    return script_line({"file", p, std::to_string(size), std::to_string(mtime_ns)});
}
inline std::string link_line(const std::string& from, const std::string& to) { return script_line({"link", from, to}); }
inline std::string delete_line(const std::string& p) { return script_line({"delete", p}); }
inline std::string fragment_line(const std::string& p, unsigned pieces, std::int64_t mtime_ns) {
    return script_line({"fragment", p, std::to_string(pieces), std::to_string(mtime_ns)});
}

// The fixture's files as candidates under `prefix`, leaving out the volume's own system files.
inline std::vector<CandidateRecord> expected_candidates(const std::vector<FixtureFile>& files, const std::string& prefix,
                                                        const std::string& inside = "/") {
    // `inside` is the folder that is indexed and `prefix` the path it is seen under: with "/m" and
    // "/C", the fixture's "/C/y.jpg" is expected as "/m/y.jpg".
    std::vector<CandidateRecord> out;
    for (const auto& f : files) {
        // The added slash keeps "/C" from also taking in a sibling such as "/Cat/x.jpg".
        if (inside != "/" && f.path.rfind(inside + "/", 0) != 0) continue;
        const std::string rest = inside == "/" ? f.path : f.path.substr(inside.size());
        out.push_back(CandidateRecord{prefix + rest, f.record, f.size, UnixTime{f.sec, f.nsec}});
    }
    // Sorted by path because the catalogue lists its entries in that order, which lets a test
    // compare the two lists directly.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

// Drops the system files under /$Extend that every volume has.
inline std::vector<CandidateRecord> without_system_files(std::vector<CandidateRecord> c, const std::string& prefix) {
    // Matches from the start of the path only, so a folder named $Extend deeper in the tree is
    // kept. The order of the rest is unchanged.
    c.erase(std::remove_if(c.begin(), c.end(),
                           [&](const auto& r) { return r.path.rfind(prefix + "/$Extend/", 0) == 0; }),
            c.end());
    return c;
}

inline std::string describe(const FastIndexError& e) { return e.key + " / " + e.detail; }

// Where record `n` of an image lies, read with the reader itself.
inline std::uint64_t record_position(const std::string& image, std::uint64_t n) {
    // Opens the image anew on each call and returns a byte offset from the image's start, so the
    // result can index the vector that read_file_bytes gives.
    auto source = open_block_source(image);
    EXPECT_TRUE(source.ok());
    auto volume = NtfsVolume::open(std::move(source).value());
    EXPECT_TRUE(volume.ok()) << (volume.ok() ? "" : volume.error());
    auto pos = (*volume)->device_position(n);
    EXPECT_TRUE(pos.ok());
    return *pos;
}

// Offset inside the record of the value of its first attribute of `type` (fixups applied).
inline std::size_t attribute_value_offset(const std::vector<std::uint8_t>& image, std::uint64_t position,
                                          std::uint32_t record_size, std::uint64_t n, std::uint32_t type,
                                          int which = 0) {
    // Works on a copy, since applying the fixups changes bytes; the caller's image keeps its
    // on-disk form. The value must point into this copy for the subtraction below to give an
    // offset. A caller that patches the image there has to keep clear of the last two bytes of a
    // 512-byte stride, which hold the update sequence number on disk.
    std::vector<std::uint8_t> rec(image.begin() + static_cast<std::ptrdiff_t>(position),
                                  image.begin() + static_cast<std::ptrdiff_t>(position + record_size));
    RecordView view;
    EXPECT_TRUE(read_record_view(rec, n, view));
    // `which` counts down only on resident attributes of the wanted type, because the tests before
    // it short-circuit: 0 picks the first match, 1 the second.
    for (const auto& a : view.attributes)
        if (a.type == type && !a.non_resident && which-- == 0) return static_cast<std::size_t>(a.value.data() - rec.data());
    ADD_FAILURE() << "record " << n << " has no attribute " << type;
    return 0;
}

// The accessors here are little-endian, as NTFS is, and leave it to the caller that the whole
// field lies within the vector.
inline std::uint16_t get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint64_t get64(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint64_t v = 0;
    // Widened before the shift: a byte would otherwise be promoted to int, and shifting that by 32
    // or more is undefined.
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    return v;
}

}  // namespace kestil::fast_index::testing
