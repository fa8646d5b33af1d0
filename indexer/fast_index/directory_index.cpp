// $I30 index scanning.
#include "indexer/fast_index/directory_index.h"

#include "indexer/fast_index/attribute_values.h"

namespace kestil::fast_index {

namespace {

// Looks a name up in a directory by scanning its index entries one after another, first in the
// root and then in each allocation block, without using the tree's order. A hit returns the 64-bit
// reference that opens the entry. A missing or unusable index gives an empty result, while a
// failed attribute lookup or read, or an allocation above 64 MiB, is an error.
constexpr std::uint64_t kMaxIndexAllocation = 64u << 20;
constexpr std::uint32_t kEntryLast = 0x02;
constexpr std::uint32_t kLargeIndex = 0x01;
constexpr std::size_t kEntryHeader = 16;

// The comparison is exact, case included, and one byte of `ascii` stands for one UTF-16 unit.
bool name_equals(Bytes utf16, std::string_view ascii) {
    if (utf16.size() != ascii.size() * 2) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i)
        if (le16(utf16, i * 2) != static_cast<unsigned char>(ascii[i])) return false;
    return true;
}

// Scans the entries of one index node whose header starts at `node` in `b`.
std::optional<std::uint64_t> scan_node(Bytes b, std::size_t node, std::string_view name) {
    if (!fits(b.size(), node, 16)) return std::nullopt;
    const std::uint32_t first = le32(b, node);
    const std::uint32_t length = le32(b, node + 4);
    // Both numbers count from the node header, not from the start of the buffer.
    if (!fits(b.size(), node, length) || first > length) return std::nullopt;
    const std::size_t end = node + length;
    std::size_t at = node + first;
    while (fits(end, at, kEntryHeader)) {
        const std::uint16_t entry_length = le16(b, at + 8);
        const std::uint16_t key_length = le16(b, at + 10);
        const std::uint16_t flags = le16(b, at + 12);
        // The last entry only closes the node, so it is left before any name in it is looked at.
        if (flags & kEntryLast) break;
        // An entry shorter than its header would leave `at` in place or misaligned; the scan of
        // this node ends instead.
        if (entry_length < kEntryHeader || !fits(end, at, entry_length)) break;
        // A key that overruns its entry is passed over, and the scan goes on with the next entry.
        if (fits(entry_length, kEntryHeader, key_length)) {
            auto f = parse_file_name_value(b.subspan(at + kEntryHeader, key_length));
            if (f && name_equals(f->name, name)) return le64(b, at);
        }
        at += entry_length;
    }
    return std::nullopt;
}

}  // namespace

Result<std::optional<std::uint64_t>> find_in_directory(NtfsVolume& volume, std::uint64_t record,
                                                       std::string_view name) {
    auto root = volume.find_attribute(record, kIndexRoot, "$I30");
    if (!root) return err(std::move(root).error());
    if (!*root || !(*root)->resident) return std::optional<std::uint64_t>{};
    const Bytes r = (*root)->value;
    // 16 bytes of root header and 16 of node header, which also covers the flag byte read at 28.
    if (r.size() < 32) return std::optional<std::uint64_t>{};
    if (auto hit = scan_node(r, 16, name)) return hit;
    const std::uint32_t block_size = le32(r, 8);
    // Without this flag all entries are in the root, already scanned.
    if (!(r[16 + 12] & kLargeIndex)) return std::optional<std::uint64_t>{};
    // Bounds the buffer allocated below and rules out 0, with which the block loop would never
    // advance.
    if (block_size < 512 || block_size > (64u << 10) || (block_size & (block_size - 1)) != 0)
        return std::optional<std::uint64_t>{};

    auto alloc = volume.find_attribute(record, kIndexAllocation, "$I30");
    if (!alloc) return err(std::move(alloc).error());
    if (!*alloc || (*alloc)->resident) return std::optional<std::uint64_t>{};
    const Stream& s = (*alloc)->stream;
    if (s.data_size > kMaxIndexAllocation) return err(std::string("invalid NTFS data run: index allocation too large"));
    std::vector<std::uint8_t> block(block_size);
    // A partial block at the end is not read.
    for (std::uint64_t at = 0; at + block_size <= s.data_size; at += block_size) {
        if (auto st = s.read(volume.source(), at, block); !st) return err(std::move(st).error());
        // Fixups put back the bytes that the update sequence displaced at the end of each stride,
        // so they must precede the scan. A block that fails them is skipped, and later blocks may
        // still hold the name.
        if (!apply_fixups(block, "INDX")) continue;
        if (auto hit = scan_node(block, 0x18, name)) return hit;
    }
    return std::optional<std::uint64_t>{};
}

}  // namespace kestil::fast_index
