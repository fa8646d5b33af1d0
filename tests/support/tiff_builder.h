// Builds small EXIF blocks (TIFF data) and minimal JPEGs around them, so that tests can state
// exact tag types and values that no camera tool writes on request.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "media/metadata/exif_block.h"

namespace kestil::testing {

// Collects tag entries per IFD through chainable calls and turns them into bytes only in build().
// That method works on a copy in passes: it adds the pointer tags, computes the offsets, fills
// them in, then writes header, IFDs and long values. The result can go into jpeg_with_exif(),
// which is static and uses no builder state. Byte order and output buffer are members shared by
// build() and the private writers, so one builder must not run build() on two threads at once.
class TiffBuilder {
public:
    using Ifd = kestil::media::Ifd;

    TiffBuilder& ascii(Ifd ifd, std::uint16_t tag, const std::string& text) {
        Entry e{tag, 2, {}, {}};
        e.raw.assign(text.begin(), text.end());
        e.raw.push_back(0);
        // The count includes the closing zero byte: "Ab" is stored with count 3.
        e.count = static_cast<std::uint32_t>(e.raw.size());
        return put(ifd, e);
    }
    TiffBuilder& numbers(Ifd ifd, std::uint16_t tag, std::uint16_t type, std::vector<std::int64_t> values) {
        Entry e{tag, type, {}, std::move(values)};
        // Types 5 and 10 are fractions given as numerator and denominator, so {1, 50, 3, 1} has
        // count 2. Their values must come in pairs.
        const bool rational = type == 5 || type == 10;
        e.count = static_cast<std::uint32_t>(rational ? e.values.size() / 2 : e.values.size());
        return put(ifd, e);
    }
    TiffBuilder& short_(Ifd ifd, std::uint16_t tag, std::int64_t v) { return numbers(ifd, tag, 3, {v}); }
    TiffBuilder& rationals(Ifd ifd, std::uint16_t tag, std::vector<std::int64_t> pairs) {
        return numbers(ifd, tag, 5, std::move(pairs));
    }
    TiffBuilder& srationals(Ifd ifd, std::uint16_t tag, std::vector<std::int64_t> pairs) {
        return numbers(ifd, tag, 10, std::move(pairs));
    }
    // Stores `jpeg` in the data area and points IFD1's offset and length tags at it.
    TiffBuilder& thumbnail(std::vector<std::uint8_t> jpeg) {
        thumbnail_ = std::move(jpeg);
        return *this;
    }

    std::vector<std::uint8_t> build(bool big_endian = true) const {
        // Set before anything is written, since put16, put32 and append all read it.
        be_ = big_endian;
        // The pointer tags go into this copy, so a second build() does not find those of the
        // first.
        std::map<Ifd, std::vector<Entry>> ifds = ifds_;
        const bool has_exif = ifds.count(Ifd::exif), has_gps = ifds.count(Ifd::gps);
        // The offset is not known yet, but the entry must exist before the layout because it makes
        // its IFD 12 bytes longer. The zero is replaced below.
        if (has_exif) ifds[Ifd::primary].push_back(Entry{0x8769, 4, 1, {0}});
        if (has_gps) ifds[Ifd::primary].push_back(Entry{0x8825, 4, 1, {0}});
        if (!thumbnail_.empty()) {
            ifds[Ifd::thumbnail].push_back(Entry{0x0201, 4, 1, {0}});
            ifds[Ifd::thumbnail].push_back(Entry{0x0202, 4, 1, {static_cast<std::int64_t>(thumbnail_.size())}});
        }
        // Creates the primary IFD even when no tag was added, because the header always points to
        // one. Its fixed offset of 8 holds only while Ifd::primary sorts first in the map.
        ifds[Ifd::primary];
        // Layout: header, IFDs in enum order, then the data area.
        std::map<Ifd, std::uint32_t> at;
        std::uint32_t pos = 8;
        for (auto& [id, entries] : ifds) {
            at[id] = pos;
            // Two bytes of entry count, 12 per entry, 4 for the next IFD's offset. A primary IFD
            // with 2 entries takes 30 bytes, so the next one starts at 38.
            pos += 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
        }
        std::uint32_t data_pos = pos;
        std::uint32_t thumb_at = 0;
        if (!thumbnail_.empty()) {
            thumb_at = data_pos;
            data_pos += static_cast<std::uint32_t>(thumbnail_.size());
        }
        for (auto& [id, entries] : ifds) {
            for (auto& e : entries) {
                if (e.tag == 0x8769 && id == Ifd::primary) e.values = {at[Ifd::exif]};
                if (e.tag == 0x8825 && id == Ifd::primary) e.values = {at[Ifd::gps]};
                if (e.tag == 0x0201 && id == Ifd::thumbnail && !thumbnail_.empty()) e.values = {thumb_at};
            }
        }
        out_.assign(8, 0);
        out_[0] = out_[1] = big_endian ? 'M' : 'I';
        put16(2, 42);
        put32(4, 8);
        // The buffer now ends where the long values begin, so from here on its size is the offset
        // of the next value appended.
        out_.resize(data_pos, 0);
        if (!thumbnail_.empty()) std::copy(thumbnail_.begin(), thumbnail_.end(), out_.begin() + thumb_at);
        for (auto& [id, entries] : ifds) {
            std::uint32_t p = at[id];
            put16(p, static_cast<std::uint16_t>(entries.size()));
            p += 2;
            for (const auto& e : entries) {
                std::vector<std::uint8_t> value = encode(e);
                put16(p, e.tag);
                put16(p + 2, e.type);
                put32(p + 4, e.count);
                // Values of up to 4 bytes sit in the entry itself, from the left, with zeros after
                // them: the short 6 in big-endian order gives 00 06 00 00.
                if (value.size() <= 4) {
                    std::copy(value.begin(), value.end(), out_.begin() + p + 8);
                } else {
                    // The offset must be written before the insert, while the size still marks the
                    // start of this value.
                    put32(p + 8, static_cast<std::uint32_t>(out_.size()));
                    out_.insert(out_.end(), value.begin(), value.end());
                }
                p += 12;
            }
            // Only the primary IFD links onward, to the thumbnail IFD. The Exif and GPS ones are
            // reached through their pointer tags, and 0 ends the chain.
            const bool link_thumbnail = id == Ifd::primary && ifds.count(Ifd::thumbnail);
            put32(p, link_thumbnail ? at[Ifd::thumbnail] : 0);
        }
        return out_;
    }

    // FF D8, an APP1 Exif segment holding `tiff`, an SOF0 of the given size, SOS, EOI.
    static std::vector<std::uint8_t> jpeg_with_exif(const std::vector<std::uint8_t>& tiff, std::uint16_t width,
                                                    std::uint16_t height) {
        std::vector<std::uint8_t> j;
        j.reserve(tiff.size() + 64);
        auto put_bytes = [&j](std::initializer_list<std::uint8_t> bytes) {
            for (auto b : bytes) j.push_back(b);
        };
        put_bytes({0xFF, 0xD8});
        if (!tiff.empty()) {
            // The segment length counts its own 2 bytes and the 6 of the Exif mark: 100 bytes of
            // TIFF give 108. It has to fit 16 bits, so `tiff` may have at most 65527 bytes.
            const std::size_t len = tiff.size() + 8;
            put_bytes({0xFF, 0xE1, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len),
                               'E', 'x', 'i', 'f', 0, 0});
            j.insert(j.end(), tiff.begin(), tiff.end());
        }
        // SOF0 stores the height before the width, each with its high byte first whatever the byte
        // order of the TIFF data.
        put_bytes({0xFF, 0xC0, 0, 11, 8, static_cast<std::uint8_t>(height >> 8), static_cast<std::uint8_t>(height),
                           static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width), 1, 1, 0x11, 0});
        put_bytes({0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x00, 0xFF, 0xD9});
        return j;
    }

private:
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        std::vector<std::int64_t> values;
        std::vector<std::uint8_t> raw = {};
    };

    TiffBuilder& put(Ifd ifd, Entry e) {
        // Entries stay in the order of the calls, and a repeated tag adds a second entry instead
        // of replacing the first.
        ifds_[ifd].push_back(std::move(e));
        return *this;
    }

    void put16(std::size_t at, std::uint16_t v) const {
        out_[at] = static_cast<std::uint8_t>(be_ ? v >> 8 : v);
        out_[at + 1] = static_cast<std::uint8_t>(be_ ? v : v >> 8);
    }
    void put32(std::size_t at, std::uint32_t v) const {
        for (int k = 0; k < 4; ++k)
            out_[at + k] = static_cast<std::uint8_t>(v >> (be_ ? 24 - 8 * k : 8 * k));
    }
    void append(std::vector<std::uint8_t>& b, std::uint64_t v, int size) const {
        for (int k = 0; k < size; ++k) b.push_back(static_cast<std::uint8_t>(v >> (be_ ? 8 * (size - 1 - k) : 8 * k)));
    }
    std::vector<std::uint8_t> encode(const Entry& e) const {
        if (e.type == 2 || e.type == 7) return e.raw;
        std::vector<std::uint8_t> b;
        // For fractions this is the size of one half: {1, 50} becomes two 4-byte numbers, 8 bytes
        // under a count of 1.
        const int size = (e.type == 1 || e.type == 6) ? 1 : (e.type == 3 || e.type == 8) ? 2 : 4;
        // The cast keeps the two's complement bits, so -1 in 4 bytes is written as FF FF FF FF.
        for (auto v : e.values) append(b, static_cast<std::uint64_t>(v), size);
        return b;
    }

    std::map<Ifd, std::vector<Entry>> ifds_;
    std::vector<std::uint8_t> thumbnail_;
    mutable bool be_ = true;
    mutable std::vector<std::uint8_t> out_;
};

}  // namespace kestil::testing
