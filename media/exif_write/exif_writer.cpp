// The TIFF structure of an EXIF block: fields checked, sorted into their directories,
// laid out once to learn every offset, then written into one buffer of the final size.
#include "media/exif_write/exif_writer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "media/metadata/tiff_type_size.h"

namespace kestil::media {

namespace {

constexpr std::uint16_t kExifIfdPointer = 34665;
constexpr std::uint16_t kGpsIfdPointer = 34853;
constexpr std::uint16_t kInteropIfdPointer = 40965;
constexpr std::uint16_t kLongType = 4;

// Must equal the number of ExifDirectory values, which index every array of this size.
constexpr std::size_t kDirectories = 4;

struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value;
};

using Directories = std::array<std::vector<Entry>, kDirectories>;

// The enumerator order is both the array index and the order of the directories in the block.
std::size_t index_of(ExifDirectory d) { return static_cast<std::size_t>(d); }

const char* directory_name(std::size_t d) {
    static constexpr const char* kNames[kDirectories] = {"0th IFD", "Exif IFD", "GPS IFD", "Interoperability IFD"};
    return kNames[d];
}

// 0x01020304 gives 01 02 03 04 for big and 04 03 02 01 for little.
std::vector<std::uint8_t> encode32(std::uint32_t v, ByteOrder order) {
    std::vector<std::uint8_t> b(4);
    for (int k = 0; k < 4; ++k) {
        const int shift = order == ByteOrder::big ? 24 - 8 * k : 8 * k;
        b[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> shift);
    }
    return b;
}

// Overwrites bytes in place; the buffer must already reach past `at` + 1.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v, ByteOrder order) {
    out[at] = static_cast<std::uint8_t>(order == ByteOrder::big ? v >> 8 : v);
    out[at + 1] = static_cast<std::uint8_t>(order == ByteOrder::big ? v : v >> 8);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v, ByteOrder order) {
    const auto b = encode32(v, order);
    std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// Checks every field and files it under its directory; structural tags are left out.
Result<Directories> sort_fields(std::span<const ExifField> fields) {
    Directories dirs;
    for (const auto& f : fields) {
        const std::size_t d = index_of(f.directory);
        // An enum can carry a value outside its enumerators, so this comes before the index is
        // used for a name or a list.
        if (d >= kDirectories) return err("unknown EXIF directory");
        // Skipped ahead of the type and length checks, so a malformed structural field cannot fail
        // the call.
        if (is_structural_exif_tag(f.tag)) continue;
        const std::string where = "tag " + std::to_string(f.tag) + " of the " + directory_name(d);
        const unsigned unit = tiff_type_size(f.type);
        if (unit == 0) return err(where + " has the unknown type " + std::to_string(f.type));
        // The product is taken in 64 bits, as a large count would wrap in 32. A unit of 2 with
        // count 3 needs exactly 6 bytes.
        if (std::uint64_t{unit} * f.count != f.value.size())
            return err(where + " holds " + std::to_string(f.value.size()) + " bytes for " +
                       std::to_string(f.count) + " elements");
        dirs[d].push_back(Entry{f.tag, f.type, f.count, f.value});
    }
    for (std::size_t d = 0; d < kDirectories; ++d) {
        auto& list = dirs[d];
        // Sorting puts equal tags side by side for the check below, and add_pointer relies on the
        // order as well.
        std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        for (std::size_t i = 1; i < list.size(); ++i)
            if (list[i].tag == list[i - 1].tag)
                return err("tag " + std::to_string(list[i].tag) + " appears twice in the " + directory_name(d));
    }
    return dirs;
}

// Adds a pointer entry (its value filled in once the layout is known) in tag order.
void add_pointer(std::vector<Entry>& list, std::uint16_t tag) {
    // The placeholder has its final size of four bytes, so the layout computed before the offset
    // is known stays right. The tag cannot already be present, because sort_fields drops pointer
    // tags.
    Entry e{tag, kLongType, 1, std::vector<std::uint8_t>(4, 0)};
    list.insert(std::upper_bound(list.begin(), list.end(), tag,
                                 [](std::uint16_t t, const Entry& x) { return t < x.tag; }),
                std::move(e));
}

std::uint64_t directory_bytes(const std::vector<Entry>& list) {
    // Two bytes of entry count, twelve per entry, four for the next-IFD offset, then the long
    // values padded to even length. Values of 4 and 7 bytes give 2 + 24 + 4 + 8 = 38.
    // write_directory must use exactly this many bytes, or later directories would not stand at
    // their recorded offsets.
    std::uint64_t n = 2 + 12 * std::uint64_t{list.size()} + 4;
    for (const auto& e : list)
        if (e.value.size() > 4) n += e.value.size() + (e.value.size() & 1);
    return n;
}

// Writes one directory at `at`, its long values right behind it.
void write_directory(std::vector<std::uint8_t>& out, std::size_t at, const std::vector<Entry>& list,
                     ByteOrder order) {
    put16(out, at, static_cast<std::uint16_t>(list.size()), order);
    std::size_t entry = at + 2;
    std::size_t data = at + 2 + 12 * list.size() + 4;
    for (const auto& e : list) {
        put16(out, entry, e.tag, order);
        put16(out, entry + 2, e.type, order);
        put32(out, entry + 4, e.count, order);
        // A value of up to four bytes sits in the entry itself, from its first byte on; the unused
        // bytes keep the buffer's zeros.
        if (e.value.size() <= 4) {
            std::copy(e.value.begin(), e.value.end(), out.begin() + static_cast<std::ptrdiff_t>(entry + 8));
        } else {
            // The offset counts from the start of the block, which is also the start of `out`.
            put32(out, entry + 8, static_cast<std::uint32_t>(data), order);
            std::copy(e.value.begin(), e.value.end(), out.begin() + static_cast<std::ptrdiff_t>(data));
            // An odd length moves on by one more byte; that pad byte is already zero.
            data += e.value.size() + (e.value.size() & 1);
        }
        entry += 12;
    }
    put32(out, entry, 0, order);  // no next IFD: the block has no thumbnail
}

void set_pointer(std::vector<Entry>& list, std::uint16_t tag, std::uint32_t offset, ByteOrder order) {
    // Four bytes replace four bytes, so no directory changes size.
    for (auto& e : list)
        if (e.tag == tag) e.value = encode32(offset, order);
}

}  // namespace

bool is_structural_exif_tag(std::uint16_t tag) {
    switch (tag) {
        case kExifIfdPointer: case kGpsIfdPointer: case kInteropIfdPointer:
        case 273: case 279:   // StripOffsets, StripByteCounts
        case 324: case 325:   // TileOffsets, TileByteCounts
        case 330:             // SubIFDs
        case 513: case 514:   // JPEGInterchangeFormat, JPEGInterchangeFormatLength
            return true;
        default:
            return false;
    }
}

// The value is encoded at once, so `order` must be the one later given to write_exif_tiff, which
// copies the bytes as they are.
ExifField exif_long_field(ExifDirectory directory, std::uint16_t tag, std::uint32_t value, ByteOrder order) {
    return ExifField{directory, tag, kLongType, 1, encode32(value, order)};
}

Result<std::vector<std::uint8_t>> write_exif_tiff(ByteOrder order, std::span<const ExifField> fields) {
    auto sorted = sort_fields(fields);
    if (!sorted) return err(std::move(sorted).error());
    Directories& dirs = *sorted;
    const std::size_t kPrimary = index_of(ExifDirectory::primary), kExif = index_of(ExifDirectory::exif),
                      kGps = index_of(ExifDirectory::gps), kInterop = index_of(ExifDirectory::interop);

    // All three flags are taken before any pointer is added, since a pointer would make its
    // directory non-empty.
    const bool write_interop = !dirs[kInterop].empty();
    // The Interoperability IFD is reached through the Exif IFD, so its fields alone bring in an
    // Exif IFD holding just the pointer.
    const bool write_exif = write_interop || !dirs[kExif].empty();
    const bool write_gps = !dirs[kGps].empty();
    if (write_exif) add_pointer(dirs[kPrimary], kExifIfdPointer);
    if (write_gps) add_pointer(dirs[kPrimary], kGpsIfdPointer);
    if (write_interop) add_pointer(dirs[kExif], kInteropIfdPointer);
    // The 0th IFD is written even when empty: without fields the block is 8 + 6 = 14 bytes.
    const std::array<bool, kDirectories> written = {true, write_exif, write_gps, write_interop};

    std::array<std::uint64_t, kDirectories> at{};
    std::uint64_t end = 8;
    for (std::size_t d = 0; d < kDirectories; ++d) {
        // Tags are unique per directory, so a directory never holds more entries than its
        // 16-bit count can tell.
        if (!written[d]) continue;
        // With one pointer as its only entry the 0th IFD takes 2 + 12 + 4 = 18 bytes, so the next
        // directory starts at 26.
        at[d] = end;
        end += directory_bytes(dirs[d]);
    }
    // Must come before the casts below, which would cut a larger offset short.
    if (end > std::numeric_limits<std::uint32_t>::max()) return err("EXIF block larger than 32-bit offsets allow");

    if (write_exif) set_pointer(dirs[kPrimary], kExifIfdPointer, static_cast<std::uint32_t>(at[kExif]), order);
    if (write_gps) set_pointer(dirs[kPrimary], kGpsIfdPointer, static_cast<std::uint32_t>(at[kGps]), order);
    if (write_interop) set_pointer(dirs[kExif], kInteropIfdPointer, static_cast<std::uint32_t>(at[kInterop]), order);

    // The zero fill matters: pad bytes and the unused ends of short values are not written later.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(end), 0);
    out[0] = out[1] = order == ByteOrder::big ? 'M' : 'I';
    put16(out, 2, 42, order);
    // The 0th IFD follows the eight-byte header directly, matching the start value of `end`.
    put32(out, 4, 8, order);
    for (std::size_t d = 0; d < kDirectories; ++d)
        if (written[d]) write_directory(out, static_cast<std::size_t>(at[d]), dirs[d], order);
    return out;
}

}  // namespace kestil::media
