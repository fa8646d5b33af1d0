// Parsing and checking the boot sector.
#include "indexer/fast_index/boot_sector.h"

#include <cstring>
#include <optional>
#include <string>

namespace kestil::fast_index {

namespace {

// Reads the volume's geometry from its first sector and stops at the first field that fails. The
// order of steps matters: the sector size gives the cluster size, which in turn sizes the MFT
// record, and the cluster count bounds the place of the MFT. A BootSector is returned only when
// all checks have passed.
constexpr std::uint32_t kMaxClusterSize = 2u << 20;
constexpr std::uint32_t kMaxRecordSize = 64u << 10;

bool power_of_two(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

Err<std::string> bad(const char* field) { return err(std::string("invalid boot sector field: ") + field); }

// Cluster-count fields of one signed byte: positive counts clusters, negative n means 2^-n bytes.
std::optional<std::uint64_t> size_from_cluster_byte(std::uint8_t raw, std::uint32_t cluster_size) {
    const auto v = static_cast<std::int8_t>(raw);
    if (v > 0) return static_cast<std::uint64_t>(v) * cluster_size;
    // For example 0xF6 is -10 and means 1024 bytes, whatever the cluster size; the bound of -31
    // keeps the shift well inside 64 bits.
    if (v < 0 && v >= -31) return std::uint64_t{1} << -v;
    return std::nullopt;
}

}  // namespace

Result<BootSector> parse_boot_sector(Bytes s) {
    if (s.size() < kBootSectorSize) return bad("boot sector is shorter than 512 bytes");
    if (std::memcmp(s.data() + 3, "NTFS    ", 8) != 0) return bad("OEM identifier is not NTFS");
    if (s[510] != 0x55 || s[511] != 0xAA) return bad("boot signature");
    BootSector b;
    b.bytes_per_sector = le16(s, 0x0B);
    if (!power_of_two(b.bytes_per_sector) || b.bytes_per_sector < 256 || b.bytes_per_sector > 4096)
        return bad("bytes per sector");
    const std::uint8_t spc = s[0x0D];
    std::uint64_t sectors_per_cluster = spc <= 0x80 ? spc : (std::uint64_t{1} << (256 - spc));
    if (spc > 0x80 && 256 - spc > 20) return bad("sectors per cluster");
    if (!power_of_two(sectors_per_cluster)) return bad("sectors per cluster");
    const std::uint64_t cluster = sectors_per_cluster * b.bytes_per_sector;
    // With 8 sectors of 512 bytes the cluster is 4096 bytes; the limit also makes the narrowing to
    // 32 bits below lossless.
    if (cluster > kMaxClusterSize) return bad("sectors per cluster");
    b.cluster_size = static_cast<std::uint32_t>(cluster);
    const std::uint64_t total_sectors = le64(s, 0x28);
    // At most 2^48 sectors of at most 4096 bytes keep every byte position on the volume within
    // 2^60, so later 64-bit products of cluster and size do not overflow.
    if (total_sectors == 0 || total_sectors > (std::uint64_t{1} << 48)) return bad("total sectors");
    b.total_clusters = total_sectors / sectors_per_cluster;
    // The division drops a partial last cluster (1003 sectors at 8 each give 125), so a volume
    // smaller than one cluster ends up as 0.
    if (b.total_clusters == 0) return bad("total sectors");
    b.mft_cluster = le64(s, 0x30);
    if (b.mft_cluster >= b.total_clusters) return bad("MFT cluster number");
    const auto record = size_from_cluster_byte(s[0x40], b.cluster_size);
    if (!record || !power_of_two(*record) || *record < kFixupStride || *record > kMaxRecordSize)
        return bad("clusters per MFT record");
    b.record_size = static_cast<std::uint32_t>(*record);
    b.serial = le64(s, 0x48);
    return b;
}

}  // namespace kestil::fast_index
