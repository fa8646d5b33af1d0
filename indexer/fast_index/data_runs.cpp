// Mapping-pair decoding and stream reads.
#include "indexer/fast_index/data_runs.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kestil::fast_index {

namespace {

// Decodes mapping pairs into runs, joins the runs of several extents and reads stream bytes
// through them. decode_data_runs handles one extent, append_extent adds it to the list only where
// the list ends, and Stream::read then finds the run for each position by binary search. That
// search needs the runs sorted by virtual cluster, which decoding and appending both preserve.
// Every fault in the mapping is reported through the one error prefix.
Err<std::string> bad_run(const std::string& what) { return err("invalid NTFS data run: " + what); }

std::uint64_t read_unsigned(Bytes b, std::size_t at, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    return v;
}

// Copies the top bit of the last byte upward: the single byte 0xF0 becomes -16. The width must be
// at least 1, and a width of 8 skips the extension because a shift by 64 is undefined.
std::int64_t read_signed(Bytes b, std::size_t at, unsigned width) {
    std::uint64_t v = read_unsigned(b, at, width);
    if (width < 8 && (b[at + width - 1] & 0x80)) v |= ~std::uint64_t{0} << (8 * width);
    return static_cast<std::int64_t>(v);
}

}  // namespace

Result<std::vector<DataRun>> decode_data_runs(Bytes pairs, std::uint64_t lowest_vcn, std::uint64_t highest_vcn,
                                              std::uint64_t total_clusters) {
    std::vector<DataRun> runs;
    // An empty extent is written with the highest VCN one below the lowest.
    const bool empty_extent = highest_vcn + 1 == lowest_vcn;
    if (!empty_extent && highest_vcn < lowest_vcn) return bad_run("highest VCN below lowest VCN");
    // For an empty extent starting at 0 the highest VCN is all ones and the sum wraps to 0. The
    // end then equals the lowest VCN, so any run in an empty extent fails the length check below.
    const std::uint64_t end_vcn = highest_vcn + 1;
    std::uint64_t vcn = lowest_vcn;
    std::int64_t lcn = 0;
    std::size_t at = 0;
    for (;;) {
        if (at >= pairs.size()) return bad_run("mapping pairs are not terminated");
        const std::uint8_t header = pairs[at];
        if (header == 0) break;
        // The low half gives the bytes of the length, the high half those of the offset: 21 08 00
        // 01 is a run of 8 clusters with offset 256, and the next pair starts 4 bytes on.
        const unsigned length_width = header & 0x0F, offset_width = header >> 4;
        if (length_width == 0 || length_width > 8 || offset_width > 8) return bad_run("bad field widths");
        if (!fits(pairs.size(), at + 1, length_width + offset_width)) return bad_run("mapping pair past its attribute");
        const std::uint64_t length = read_unsigned(pairs, at + 1, length_width);
        if (length == 0 || length > (std::uint64_t{1} << 48)) return bad_run("run length");
        // The first test keeps the subtraction from wrapping.
        if (vcn > end_vcn || length > end_vcn - vcn) return bad_run("runs reach past the extent");
        DataRun run{vcn, length, std::nullopt};
        // No offset bytes mean a sparse run. `lcn` keeps its value across it, so the next offset
        // still counts from the last run that has a cluster.
        if (offset_width != 0) {
            const std::int64_t delta = read_signed(pairs, at + 1 + length_width, offset_width);
            // Offsets are relative to the start of the previous mapped run: 100 followed by -16
            // gives 84.
            if (__builtin_add_overflow(lcn, delta, &lcn) || lcn < 0) return bad_run("negative cluster number");
            const auto first = static_cast<std::uint64_t>(lcn);
            // Comparing with the room left avoids the sum of first and length, which could
            // overflow.
            if (first >= total_clusters || length > total_clusters - first)
                return bad_run("run lies outside the volume");
            run.lcn = first;
        }
        runs.push_back(run);
        vcn += length;
        at += 1 + length_width + offset_width;
    }
    if (!empty_extent && vcn != end_vcn) return bad_run("runs do not cover the extent");
    return runs;
}

bool runs_overlap(const std::vector<DataRun>& runs) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const auto& r : runs)
        if (r.lcn) spans.emplace_back(*r.lcn, *r.lcn + r.length);
    // Once sorted by first cluster, any overlap shows up between some pair of neighbours. Ends are
    // exclusive, so runs that merely touch do not count.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second) return true;
    return false;
}

Status append_extent(std::vector<DataRun>& runs, std::vector<DataRun> extent) {
    if (extent.empty()) return {};
    // An empty list covers 0 clusters, so the first extent must start at VCN 0. On failure the
    // list is unchanged.
    if (extent.front().vcn != covered_clusters(runs)) return bad_run("extents are not contiguous");
    runs.insert(runs.end(), extent.begin(), extent.end());
    return {};
}

std::uint64_t covered_clusters(const std::vector<DataRun>& runs) {
    return runs.empty() ? 0 : runs.back().vcn + runs.back().length;
}

Status Stream::read(BlockSource& source, std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (!fits(data_size, offset, out.size())) return err("io error: read past the end of a stream");
    if (cluster_size == 0) return bad_run("stream without a cluster size");
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t pos = offset + done;
        const std::uint64_t want = out.size() - done;
        std::span<std::uint8_t> dest = out.subspan(done);
        // Everything from here on reads as zeros, so the rest is filled at once without asking
        // whether a run maps it.
        if (pos >= initialized_size) {
            std::memset(dest.data(), 0, dest.size());
            break;
        }
        const std::uint64_t vcn = pos / cluster_size;
        // Finds the first run that starts after `vcn`; the one before it is the candidate. With
        // runs starting at 0 and 8, cluster 5 lands on the second and steps back to the first.
        auto it = std::upper_bound(runs.begin(), runs.end(), vcn,
                                   [](std::uint64_t v, const DataRun& r) { return v < r.vcn; });
        if (it == runs.begin()) return bad_run("stream byte is not mapped");
        --it;
        if (vcn >= it->vcn + it->length) return bad_run("stream byte is not mapped");
        // A run may have 2^48 clusters of up to 2 MiB, whose product needs more than 64 bits.
        const unsigned __int128 run_left =
            static_cast<unsigned __int128>(it->vcn + it->length - vcn) * cluster_size - pos % cluster_size;
        std::uint64_t n = run_left < want ? static_cast<std::uint64_t>(run_left) : want;
        // Stops the piece at the initialised size, so that the next turn zeroes the remainder
        // instead of reading stale bytes from the volume.
        n = std::min<std::uint64_t>(n, initialized_size - pos);
        if (it->lcn) {
            // With 4096-byte clusters and a run of 2 clusters from VCN 0 at cluster 100, position
            // 5000 is VCN 1 plus 904 bytes: device byte 101 * 4096 + 904 = 414600, with 3192 bytes
            // left in the run.
            const std::uint64_t device = (*it->lcn + (vcn - it->vcn)) * cluster_size + pos % cluster_size;
            if (auto s = source.read_at(device, dest.first(n)); !s) return s;
        } else {
            std::memset(dest.data(), 0, n);
        }
        done += n;
    }
    return {};
}

}  // namespace kestil::fast_index
