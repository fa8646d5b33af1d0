// Box walking and the HEIF item tables (pitm, iinf, iloc, iprp).
#include "media/metadata/bmff.h"

#include <vector>

namespace kestil::media::bmff {

namespace {

// Walks size-prefixed boxes to get the picture size and Exif location of a HEIF or AVIF file and
// the video size of a QuickTime or MP4 movie. for_each_box does the bounds work; the item and
// track readers reach a parent box through it or find_box, then read fields at fixed distances
// from its payload. In read_heif_info the primary item's id selects a size, and the Exif item's id
// selects an entry of iloc. Nothing is kept between calls. A failed field read shows as an empty
// optional, and read_sized moves its position only after a successful read.
std::optional<std::uint64_t> read_sized(const ByteSource& src, std::uint64_t& pos, unsigned bytes) {
    std::uint64_t v = 0;
    switch (bytes) {
        case 0: return 0;
        case 2: { auto x = src.u16be(pos); if (!x) return std::nullopt; v = *x; break; }
        case 4: { auto x = src.u32be(pos); if (!x) return std::nullopt; v = *x; break; }
        case 8: { auto x = src.u64be(pos); if (!x) return std::nullopt; v = *x; break; }
        default: return std::nullopt;
    }
    pos += bytes;
    return v;
}

// AVIF and image-sequence brands are listed too, so a match says nothing about which codec the
// pictures use.
constexpr std::uint32_t kHeifBrands[] = {fourcc("heic"), fourcc("heix"), fourcc("hevc"), fourcc("hevx"),
                                         fourcc("heim"), fourcc("heis"), fourcc("hevm"), fourcc("hevs"),
                                         fourcc("mif1"), fourcc("msf1"), fourcc("avif"), fourcc("avis")};

bool heif_brand(std::uint32_t b) {
    for (auto brand : kHeifBrands)
        if (b == brand) return true;
    return false;
}

struct ItemLocation {
    std::uint32_t id = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Returns the items read so far when a field is unreadable or has an unsupported width, so a
// damaged table still yields its earlier entries.
std::vector<ItemLocation> read_iloc(const ByteSource& src, const Box& box) {
    std::vector<ItemLocation> out;
    std::uint64_t pos = box.payload;
    auto version = src.u8(pos);
    auto sizes = src.u8(pos + 4);
    auto sizes2 = src.u8(pos + 5);
    if (!version || !sizes || !sizes2 || *version > 2) return out;
    pos += 6;
    // Each nibble is a field width in bytes: a byte of 0x44 means 4-byte offsets and 4-byte
    // lengths. A width of 0 makes read_sized return 0 without moving, so an absent field counts as
    // zero.
    const unsigned offset_size = *sizes >> 4, length_size = *sizes & 15, base_size = *sizes2 >> 4;
    const unsigned index_size = *version >= 1 ? (*sizes2 & 15) : 0;
    auto count = read_sized(src, pos, *version < 2 ? 2 : 4);
    if (!count) return out;
    // The count comes from the file, so the loop is also held to 65,536 items and to entries that
    // start inside the box.
    for (std::uint64_t i = 0; i < *count && i < 65536 && pos < box.end; ++i) {
        auto id = read_sized(src, pos, *version < 2 ? 2 : 4);
        if (!id) return out;
        std::uint64_t method = 0;
        if (*version >= 1) {
            auto m = read_sized(src, pos, 2);
            if (!m) return out;
            method = *m & 15;
        }
        pos += 2;  // data_reference_index
        auto base = read_sized(src, pos, base_size);
        auto extents = read_sized(src, pos, 2);
        if (!base || !extents) return out;
        std::optional<ItemLocation> first;
        for (std::uint64_t e = 0; e < *extents; ++e) {
            // The extent index is read only to step over it; offset and length follow it directly.
            if (index_size && !read_sized(src, pos, index_size)) return out;
            auto off = read_sized(src, pos, offset_size);
            auto len = read_sized(src, pos, length_size);
            if (!off || !len) return out;
            // The unsigned sum can wrap. The test of offset against base further down drops such
            // an item, since a wrapped sum is smaller than the base.
            if (e == 0) first = ItemLocation{static_cast<std::uint32_t>(*id), *base + *off, *len};
        }
        // Only single-extent items stored in the file itself are located.
        if (method == 0 && *extents == 1 && first && first->offset >= *base) out.push_back(*first);
    }
    return out;
}

// Skips version, flags and the entry count (2 bytes in version 0, otherwise 4) and walks the infe
// boxes to the end of iinf, so the stored count is never relied on. The first item of type Exif
// wins.
std::optional<std::uint32_t> find_exif_item_id(const ByteSource& src, const Box& iinf) {
    auto version = src.u8(iinf.payload);
    if (!version) return std::nullopt;
    std::uint64_t children = iinf.payload + 4 + (*version == 0 ? 2 : 4);
    std::optional<std::uint32_t> found;
    for_each_box(src, children, iinf.end, [&](const Box& b) {
        if (b.type != fourcc("infe")) return true;
        auto v = src.u8(b.payload);
        // Entries before version 2 have no four-character item type to compare, so they are passed
        // over.
        if (!v || *v < 2) return true;
        std::uint64_t pos = b.payload + 4;
        auto id = read_sized(src, pos, *v == 2 ? 2 : 4);
        pos += 2;  // protection index
        auto type = src.u32be(pos);
        if (id && type && *type == fourcc("Exif")) {
            found = static_cast<std::uint32_t>(*id);
            return false;
        }
        return true;
    });
    return found;
}

// Resolves the primary item's size in two passes: the boxes of ipco are listed in file order, then
// ipma is read for the positions in that list that belong to the item. If several ispe properties
// are linked, the last one read wins.
std::optional<std::pair<std::uint32_t, std::uint32_t>> primary_ispe(const ByteSource& src, const Box& iprp,
                                                                    std::uint32_t primary) {
    auto ipco = find_box(src, iprp.payload, iprp.end, fourcc("ipco"));
    if (!ipco) return std::nullopt;
    std::vector<Box> props;
    // Every property must be kept, whatever its type, because ipma refers to them by position;
    // leaving one out would shift all later indexes.
    for_each_box(src, ipco->payload, ipco->end, [&](const Box& b) {
        props.push_back(b);
        return true;
    });
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    for_each_box(src, iprp.payload, iprp.end, [&](const Box& b) {
        if (b.type != fourcc("ipma")) return true;
        auto version = src.u8(b.payload);
        auto flags = src.u8(b.payload + 3);
        auto count = src.u32be(b.payload + 4);
        if (!version || !flags || !count) return false;
        std::uint64_t pos = b.payload + 8;
        // Associations of other items are still decoded, since entries vary in length and the next
        // one can only be found by stepping through this one.
        for (std::uint32_t i = 0; i < *count && pos < b.end; ++i) {
            auto id = read_sized(src, pos, *version < 1 ? 2 : 4);
            auto n = src.u8(pos);
            if (!id || !n) return false;
            pos += 1;
            for (unsigned a = 0; a < *n; ++a) {
                std::uint32_t index = 0;
                if (*flags & 1) {
                    auto x = src.u16be(pos);
                    if (!x) return false;
                    // The top bit is a flag, not part of the index: 0x8003 gives index 3, which is
                    // props[2].
                    index = *x & 0x7FFF;
                    pos += 2;
                } else {
                    auto x = src.u8(pos);
                    if (!x) return false;
                    index = *x & 0x7F;
                    pos += 1;
                }
                // Indexes count from 1, and 0 means no property, so this test must come before the
                // subtraction below.
                if (*id != primary || index == 0 || index > props.size()) continue;
                const Box& p = props[index - 1];
                if (p.type != fourcc("ispe")) continue;
                auto w = src.u32be(p.payload + 4);
                auto h = src.u32be(p.payload + 8);
                if (w && h && p.payload + 12 <= p.end) size = std::make_pair(*w, *h);
            }
        }
        return false;
    });
    return size;
}

}  // namespace

void for_each_box(const ByteSource& src, std::uint64_t begin, std::uint64_t end,
                  const std::function<bool(const Box&)>& visit) {
    // Callers may pass an end taken from file data, so it is first cut to the source's size.
    if (end > src.size()) end = src.size();
    std::uint64_t pos = begin;
    // Testing pos < end first keeps the unsigned subtraction from wrapping; 8 bytes is the
    // smallest header.
    for (int n = 0; n < kMaxBoxesPerLevel && pos < end && end - pos >= 8; ++n) {
        auto size32 = src.u32be(pos);
        auto type = src.u32be(pos + 4);
        if (!size32 || !type) return;
        Box box{*type, pos, pos + 8, 0};
        std::uint64_t size = *size32;
        // Size 1 means that a 64-bit size follows the type, which makes the header 16 bytes. Size
        // 0 means that the box runs to the end of the range.
        if (size == 1) {
            auto big = src.u64be(pos + 8);
            if (!big) return;
            size = *big;
            box.payload = pos + 16;
        } else if (size == 0) {
            size = end - pos;
        }
        // A size smaller than its own header is malformed. Stopping here also guarantees that each
        // step moves forward.
        if (size < box.payload - pos) return;
        // Compared with the bytes left rather than by adding first, so a huge 64-bit size cannot
        // wrap. A box at 100 with size 24 has its payload at 108 and ends at 124, where the next
        // one starts.
        box.end = size > end - pos ? end : pos + size;
        if (!visit(box)) return;
        pos = box.end;
    }
}

std::optional<Box> find_box(const ByteSource& src, std::uint64_t begin, std::uint64_t end, std::uint32_t type) {
    std::optional<Box> found;
    for_each_box(src, begin, end, [&](const Box& b) {
        if (b.type != type) return true;
        found = b;
        return false;
    });
    return found;
}

bool has_ftyp(const ByteSource& src) {
    auto type = src.u32be(4);
    return type && *type == fourcc("ftyp");
}

bool is_heif(const ByteSource& src) {
    if (!has_ftyp(src)) return false;
    bool heif = false;
    for_each_box(src, 0, src.size(), [&](const Box& b) {
        if (b.type != fourcc("ftyp")) return false;
        if (auto major = src.u32be(b.payload); major && heif_brand(*major)) heif = true;
        // The 4 bytes after the major brand are a minor version, so the compatible brands start at
        // payload + 8.
        for (std::uint64_t p = b.payload + 8; !heif && p + 4 <= b.end; p += 4) {
            if (auto brand = src.u32be(p); brand && heif_brand(*brand)) heif = true;
        }
        return false;
    });
    return heif;
}

// Empty only when the file is not HEIF or has no meta box. Otherwise each member is filled
// independently, and either may stay empty.
std::optional<HeifInfo> read_heif_info(const ByteSource& src) {
    if (!is_heif(src)) return std::nullopt;
    auto meta = find_box(src, 0, src.size(), fourcc("meta"));
    if (!meta) return std::nullopt;
    const std::uint64_t children = meta->payload + 4;  // full box: version and flags
    HeifInfo info;
    std::optional<std::uint32_t> primary;
    if (auto pitm = find_box(src, children, meta->end, fourcc("pitm"))) {
        auto v = src.u8(pitm->payload);
        std::uint64_t pos = pitm->payload + 4;
        if (v) {
            if (auto id = read_sized(src, pos, *v == 0 ? 2 : 4)) primary = static_cast<std::uint32_t>(*id);
        }
    }
    if (auto iprp = find_box(src, children, meta->end, fourcc("iprp")); iprp && primary)
        info.primary_size = primary_ispe(src, *iprp, *primary);
    auto iinf = find_box(src, children, meta->end, fourcc("iinf"));
    auto iloc = find_box(src, children, meta->end, fourcc("iloc"));
    if (iinf && iloc) {
        if (auto exif_id = find_exif_item_id(src, *iinf)) {
            // With duplicate ids in iloc the last location replaces the earlier ones.
            for (const auto& loc : read_iloc(src, *iloc)) {
                if (loc.id == *exif_id) info.exif_item = std::make_pair(loc.offset, loc.length);
            }
        }
    }
    return info;
}

// Looks through the trak boxes for the first one whose handler is vide. That track ends the search
// even if its size cannot be read; later video tracks are not tried.
std::optional<std::pair<std::uint32_t, std::uint32_t>> first_video_track_size(const ByteSource& src) {
    auto moov = find_box(src, 0, src.size(), fourcc("moov"));
    if (!moov) return std::nullopt;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    for_each_box(src, moov->payload, moov->end, [&](const Box& trak) {
        if (trak.type != fourcc("trak")) return true;
        auto mdia = find_box(src, trak.payload, trak.end, fourcc("mdia"));
        auto hdlr = mdia ? find_box(src, mdia->payload, mdia->end, fourcc("hdlr")) : std::nullopt;
        auto handler = hdlr ? src.u32be(hdlr->payload + 8) : std::nullopt;
        if (!handler || *handler != fourcc("vide")) return true;
        auto tkhd = find_box(src, trak.payload, trak.end, fourcc("tkhd"));
        if (!tkhd) return false;
        auto version = src.u8(tkhd->payload);
        if (!version) return false;
        // version and flags, the times, ids and duration, then reserved, layer, group, volume, matrix
        const std::uint64_t at = tkhd->payload + 4 + (*version == 1 ? 32 : 20) + 52;
        // In version 0 the width is at payload + 76 and in version 1 at payload + 88, because the
        // times and duration are then 8 bytes wide.
        auto w = src.u32be(at), h = src.u32be(at + 4);
        // The shift drops the 16 fraction bits: 0x07800000 becomes 1920.
        if (w && h && at + 8 <= tkhd->end) size = std::make_pair(*w >> 16, *h >> 16);
        return false;
    });
    return size;
}

}  // namespace kestil::media::bmff
