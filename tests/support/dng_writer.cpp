// Little-endian TIFF/DNG assembly: IFDs are laid out first, their out-of-line values and strips after.
#include "tests/support/dng_writer.h"

#include <algorithm>
#include <map>

namespace kestil::imaging::testing {
namespace {

// Turns a layout description into the bytes of a DNG held in memory. The small helpers encode tag
// values as entries, and make_dng groups these into one or two directories, then works in two
// passes: the first assigns a file offset to everything, the second appends the bytes. Nothing is
// patched afterwards, so both passes must walk directories, values and blobs in the same order
// with the same sizes and padding, or the stored offsets point at the wrong data.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 10 SRATIONAL
    std::uint32_t count;
    std::vector<std::uint8_t> value;  // already little-endian
    // With -1 the entry carries its own value bytes; -2 stands for the offset of the second
    // directory, which is known only once the layout pass has run.
    int blob = -1;                    // when >= 0: the value is the offset of blob n
};

void put16(std::vector<std::uint8_t>& v, std::uint32_t x) { v.insert(v.end(), {std::uint8_t(x), std::uint8_t(x >> 8)}); }
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.insert(v.end(), {std::uint8_t(x), std::uint8_t(x >> 8), std::uint8_t(x >> 16), std::uint8_t(x >> 24)});
}

// The count is in values, not bytes: {8, 8, 8} gives count 3 and 6 value bytes. Each value is cut
// to its low 16 bits.
Entry shorts(std::uint16_t tag, std::vector<std::uint32_t> values) {
    Entry e{tag, 3, std::uint32_t(values.size()), {}};
    for (auto x : values) put16(e.value, x);
    return e;
}
Entry longs(std::uint16_t tag, std::vector<std::uint32_t> values) {
    Entry e{tag, 4, std::uint32_t(values.size()), {}};
    for (auto x : values) put32(e.value, x);
    return e;
}
Entry bytes(std::uint16_t tag, std::vector<std::uint8_t> values) { return {tag, 1, std::uint32_t(values.size()), values}; }
// The terminating NUL is part of the value and of the count, as TIFF requires, so "Kestil" has
// count 7.
Entry ascii(std::uint16_t tag, const char* text) {
    Entry e{tag, 2, 0, {}};
    for (const char* p = text; *p; ++p) e.value.push_back(std::uint8_t(*p));
    e.value.push_back(0);
    e.count = std::uint32_t(e.value.size());
    return e;
}
// Each pair is one value of 8 bytes, numerator first; negative numbers keep their two's complement
// bits. The caller picks type 5 or 10 to match the tag.
Entry rationals(std::uint16_t tag, std::uint16_t type, std::vector<std::pair<std::int32_t, std::int32_t>> values) {
    Entry e{tag, type, std::uint32_t(values.size()), {}};
    for (auto [n, d] : values) {
        put32(e.value, std::uint32_t(n));
        put32(e.value, std::uint32_t(d));
    }
    return e;
}
Entry blob_offset(std::uint16_t tag, int blob) { return {tag, 4, 1, {}, blob}; }

}  // namespace

std::vector<std::uint8_t> make_dng(const DngLayout& layout) {
    std::vector<std::vector<std::uint8_t>> blobs;
    std::vector<std::uint8_t> raw;
    for (std::uint32_t i = 0; i < layout.width * layout.height; ++i) put16(raw, layout.sample);
    blobs.push_back(raw);  // blob 0: raw strip
    const bool preview = !layout.preview_jpeg.empty();
    if (preview) blobs.push_back(layout.preview_jpeg);  // blob 1

    // These tags belong in the first directory, whichever image that one describes, so they are
    // merged into the preview's directory or the raw one below.
    std::vector<Entry> camera = {
        ascii(271, "Kestil"), ascii(272, "Test Camera"), shorts(274, {layout.orientation}),
        bytes(50706, {1, 4, 0, 0}), ascii(50708, "Kestil Test Camera"),
        rationals(50721, 10, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}}),
        rationals(50728, 5, {{1, 1}, {1, 1}, {1, 1}}),
    };
    std::vector<Entry> raw_ifd = {
        longs(254, {0}), longs(256, {layout.width}), longs(257, {layout.height}), shorts(258, {16}), shorts(259, {1}),
        shorts(262, {32803}), blob_offset(273, 0), shorts(277, {1}), longs(278, {layout.height}),
        longs(279, {std::uint32_t(raw.size())}), shorts(33421, {2, 2}), bytes(33422, {0, 1, 1, 2}),
        longs(50717, {65535}),
    };
    std::vector<std::vector<Entry>> ifds;
    if (preview) {
        std::vector<Entry> first = {
            longs(254, {1}), longs(256, {layout.preview_width}), longs(257, {layout.preview_height}), shorts(258, {8, 8, 8}),
            shorts(259, {7}), shorts(262, {6}), blob_offset(273, 1), shorts(277, {3}), longs(278, {layout.preview_height}),
            longs(279, {std::uint32_t(layout.preview_jpeg.size())}),
            {330, 4, 1, {}, -2},  // SubIFDs: offset of IFD 1
        };
        first.insert(first.end(), camera.begin(), camera.end());
        ifds = {first, raw_ifd};
    } else {
        raw_ifd.insert(raw_ifd.end(), camera.begin(), camera.end());
        ifds = {raw_ifd};
    }
    // TIFF wants entries in ascending tag order. Sorting has to come before the layout pass,
    // because value offsets are keyed by an entry's position in its directory.
    for (auto& ifd : ifds) std::sort(ifd.begin(), ifd.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

    // Layout: header, IFDs, out-of-line values, blobs.
    std::vector<std::uint32_t> ifd_offset;
    std::uint32_t pos = 8;
    for (const auto& ifd : ifds) {
        ifd_offset.push_back(pos);
        // A directory is a 2-byte count, 12 bytes per entry and a 4-byte next link. Without a
        // preview there are 13 + 7 = 20 entries, so it takes 246 bytes and the values start at
        // 254.
        pos += 2 + 12 * std::uint32_t(ifd.size()) + 4;
    }
    std::map<std::pair<std::size_t, std::size_t>, std::uint32_t> value_offset;
    for (std::size_t i = 0; i < ifds.size(); ++i) {
        for (std::size_t k = 0; k < ifds[i].size(); ++k) {
            // Values of up to 4 bytes sit inside the entry itself. Longer ones get a place here,
            // rounded up to an even size so that the next offset stays even: 7 bytes take 8.
            if (ifds[i][k].value.size() > 4) {
                value_offset[{i, k}] = pos;
                pos += std::uint32_t(ifds[i][k].value.size() + (ifds[i][k].value.size() & 1));
            }
        }
    }
    std::vector<std::uint32_t> blob_offsets;
    for (const auto& b : blobs) {
        blob_offsets.push_back(pos);
        pos += std::uint32_t(b.size() + (b.size() & 1));
    }

    std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
    put32(out, ifd_offset[0]);
    for (std::size_t i = 0; i < ifds.size(); ++i) {
        put16(out, std::uint32_t(ifds[i].size()));
        for (std::size_t k = 0; k < ifds[i].size(); ++k) {
            const Entry& e = ifds[i][k];
            put16(out, e.tag);
            put16(out, e.type);
            put32(out, e.count);
            if (e.blob >= 0) {
                put32(out, blob_offsets[std::size_t(e.blob)]);
            } else if (e.blob == -2) {
                // Only the preview directory holds such an entry, so a second directory exists
                // whenever this is reached.
                put32(out, ifd_offset[1]);
            } else if (e.value.size() > 4) {
                put32(out, value_offset[{i, k}]);
            } else {
                std::vector<std::uint8_t> v = e.value;
                // Short values are left-justified in the 4-byte field: orientation 1 becomes 01 00
                // 00 00.
                v.resize(4, 0);
                out.insert(out.end(), v.begin(), v.end());
            }
        }
        put32(out, 0);  // SubIFDs are reached through tag 330, not chained
    }
    // Repeats the layout pass's order, size test and padding, so each value lands at the offset
    // already written in its entry.
    for (std::size_t i = 0; i < ifds.size(); ++i) {
        for (std::size_t k = 0; k < ifds[i].size(); ++k) {
            const auto& v = ifds[i][k].value;
            if (v.size() > 4) {
                out.insert(out.end(), v.begin(), v.end());
                if (v.size() & 1) out.push_back(0);
            }
        }
    }
    for (const auto& b : blobs) {
        out.insert(out.end(), b.begin(), b.end());
        if (b.size() & 1) out.push_back(0);
    }
    return out;
}

}  // namespace kestil::imaging::testing
