// JPEG marker walk: segments are length-prefixed up to the first scan, so this needs no decoder.
#include "media/imaging/jpeg_markers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestil::imaging {
namespace {

using Bytes = std::span<const std::uint8_t>;

// One walker steps through the length-prefixed segments and hands each to a callback, and the
// public queries are callbacks that stop the walk once they have their answer. Payloads are views
// into the caller's bytes, so they last only as long as those bytes. Malformed or cut input ends
// the walk without an error, and a query then answers from what it had met so far.
struct Segment {
    std::uint8_t marker;
    Bytes payload;  // after the two length bytes
};

// Calls visit(segment) for each marker segment until it returns false, the first scan has been
// visited, or the data ends.
template <class Visit>
void walk_segments(Bytes data, Visit visit) {
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) return;
    std::size_t pos = 2;
    while (pos + 1 < data.size()) {
        if (data[pos] != 0xFF) return;
        while (pos < data.size() && data[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= data.size()) return;
        const std::uint8_t marker = data[pos++];
        if (marker == 0xD9) return;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (pos + 2 > data.size()) return;
        const std::size_t length = (std::size_t{data[pos]} << 8) | data[pos + 1];
        // The length counts its own two bytes, so a value under 2 would wrap the payload size
        // below zero. Bytes 00 11 give 17: a payload of 15, and the next marker 17 past pos.
        if (length < 2 || pos + length > data.size()) return;
        const Segment segment{marker, data.subspan(pos + 2, length - 2)};
        // The scan header is still visited, but entropy-coded data without a length follows it, so
        // the walk cannot step on.
        if (!visit(segment) || marker == 0xDA) return;
        pos += length;
    }
}

// C4, C8 and CC lie in the frame range but start no frame: Huffman tables, a reserved code and
// arithmetic conditioning.
bool is_frame_marker(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

bool is_progressive(std::uint8_t m) { return m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE; }

std::uint64_t div_ceil(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

}  // namespace

std::optional<JpegFrameInfo> scan_jpeg_frame(Bytes jpeg) {
    std::optional<JpegFrameInfo> info;
    std::vector<JpegComponentSampling> components;
    bool progressive = false;
    std::size_t first_scan_components = 0;
    walk_segments(jpeg, [&](const Segment& s) {
        if (is_frame_marker(s.marker) && !info) {
            if (s.payload.size() < 6) return false;
            JpegFrameInfo f;
            f.height = (std::uint32_t{s.payload[1]} << 8) | s.payload[2];
            f.width = (std::uint32_t{s.payload[3]} << 8) | s.payload[4];
            const std::size_t count = s.payload[5];
            // Three components need 15 bytes. A shorter payload ends the walk with info unset, so
            // the caller gets nothing.
            if (s.payload.size() < 6 + 3 * count) return false;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t hv = s.payload[6 + 3 * i + 1];
                components.push_back({std::max<std::uint32_t>(1, hv >> 4), std::max<std::uint32_t>(1, hv & 15)});
            }
            progressive = is_progressive(s.marker);
            f.frame_marker = s.marker;
            f.sampling = components;
            info = f;
            return true;
        }
        if (s.marker == 0xDA) {
            if (!s.payload.empty()) first_scan_components = s.payload[0];
            return false;
        }
        return true;
    });
    if (!info) return std::nullopt;
    // A sequential file whose first scan lacks some components must have its coefficients buffered
    // as well. The count stays 0 when no scan was reached, and then only a progressive frame sets
    // the flag.
    info->buffers_whole_image = progressive || (first_scan_components != 0 && first_scan_components < components.size());
    if (info->buffers_whole_image) {
        std::uint32_t hmax = 1, vmax = 1;
        for (const auto& c : components) {
            hmax = std::max(hmax, c.h);
            vmax = std::max(vmax, c.v);
        }
        // Partial MCUs count whole: 1920x1080 with 2x2, 1x1, 1x1 sampling gives 120 by 68 MCUs,
        // 48960 blocks and 6266880 bytes.
        const std::uint64_t mcu_cols = div_ceil(info->width, 8ull * hmax);
        const std::uint64_t mcu_rows = div_ceil(info->height, 8ull * vmax);
        std::uint64_t blocks = 0;
        for (const auto& c : components) blocks += mcu_cols * c.h * mcu_rows * c.v;
        info->coefficient_bytes = blocks * 128;  // 64 coefficients of 2 bytes per block
    }
    return info;
}

bool jpeg_has_adobe_marker(Bytes jpeg) {
    bool found = false;
    walk_segments(jpeg, [&](const Segment& s) {
        // The decoder itself wants the full 12 bytes: "Adobe", version, two flag words, transform.
        if (s.marker == 0xEE && s.payload.size() >= 12 && std::memcmp(s.payload.data(), "Adobe", 5) == 0) {
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

std::optional<Bytes> jpeg_exif_block(Bytes jpeg) {
    std::optional<Bytes> found;
    walk_segments(jpeg, [&](const Segment& s) {
        if (s.marker == 0xE1 && s.payload.size() >= 6 && std::memcmp(s.payload.data(), "Exif\0\0", 6) == 0) {
            // The view starts after the six-byte signature and is empty, yet present, when nothing
            // follows it. Other APP1 segments are passed over.
            found = s.payload.subspan(6);
            return false;
        }
        return true;
    });
    return found;
}

}  // namespace kestil::imaging
