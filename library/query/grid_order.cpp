// Ordering of the listed rows. Each row becomes a 16-byte entry whose plain
// comparison is the SQL order: folder rank, NULL side, value, row handle; file
// names compare their first 8 bytes, then the whole folded names, then the handle. The entries are split by sampled splitters into buckets that threads sort
// on their own (a sample sort): no two entries are equal, as the row ends every
// comparison, so the buckets are disjoint ranges of the final order.
#include "library/query/grid_order.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "common/parallel_for.h"
#include "library/query/uninit_allocator.h"

namespace kestil::query {

namespace {

// hi: rank (31 bits), NULL side (1 bit), high half of the value; lo: low half of
// the value, row handle. For names, hi holds the name's bytes 0-7 and lo its bytes
// 8-11 above the handle.
struct Entry {
    std::uint64_t hi;
    std::uint64_t lo;
    std::uint32_t row() const { return static_cast<std::uint32_t>(lo); }
};

struct PlainLess {
    bool operator()(const Entry& a, const Entry& b) const { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }
};

struct NameLess {
    const std::vector<const SortColumns*>* chunks;
    bool reverse;
    std::string_view name(std::uint32_t row) const {
        const SortColumns& c = *(*chunks)[row >> kChunkShift];
        const std::uint32_t i = row & kRowMask;
        return std::string_view(c.names).substr(c.name_at[i], c.name_at[i + 1] - c.name_at[i]);
    }
    bool operator()(const Entry& a, const Entry& b) const {
        if (a.hi != b.hi) return a.hi < b.hi;
        if ((a.lo >> 32) != (b.lo >> 32)) return (a.lo >> 32) < (b.lo >> 32);
        if (const int cmp = name(a.row()).compare(name(b.row())); cmp != 0) return reverse ? cmp > 0 : cmp < 0;
        return a.row() < b.row();
    }
};

// `bytes` bytes of the name from `at`, zero-padded, as a big-endian number.
// Comparing these compares the names' bytes unsigned, or ties where one name ends
// (a zero byte and the end look alike); NameLess then compares whole names.
std::uint64_t name_word(std::string_view n, std::size_t at, std::size_t bytes) {
    std::uint64_t w = 0;
    for (std::size_t i = at; i < at + bytes; ++i) w = (w << 8) | (i < n.size() ? static_cast<unsigned char>(n[i]) : 0u);
    return w;
}

constexpr std::size_t kSerialBelow = 1 << 15;
constexpr std::size_t kSamplesPerBucket = 32;

template <class Less>
void sample_sort(UninitVector<Entry>& e, const Less& less, std::size_t threads) {
    const std::size_t n = e.size();
    if (threads < 2 || n < kSerialBelow) {
        std::sort(e.begin(), e.end(), less);
        return;
    }
    const std::size_t buckets = threads * 8;
    std::vector<Entry> sample;
    const std::size_t samples = buckets * kSamplesPerBucket;
    sample.reserve(samples);
    for (std::size_t i = 0; i < samples; ++i) sample.push_back(e[i * (n / samples)]);
    std::sort(sample.begin(), sample.end(), less);
    std::vector<Entry> splitters;
    for (std::size_t b = 1; b < buckets; ++b) splitters.push_back(sample[b * kSamplesPerBucket]);

    // Each slice counts its entries per bucket, then scatters them to their place.
    const std::size_t slices = threads * 4;
    const std::size_t per_slice = (n + slices - 1) / slices;
    UninitVector<std::uint16_t> bucket_of(n);
    std::vector<std::size_t> count(slices * buckets, 0);
    parallel_for(slices, threads, [&](std::size_t s) {
        const std::size_t end = std::min(n, (s + 1) * per_slice);
        for (std::size_t i = s * per_slice; i < end; ++i) {
            const auto b = static_cast<std::uint16_t>(std::upper_bound(splitters.begin(), splitters.end(), e[i], less) -
                                                      splitters.begin());
            bucket_of[i] = b;
            ++count[s * buckets + b];
        }
    });
    std::vector<std::size_t> at(slices * buckets);
    std::vector<std::size_t> bucket_start(buckets + 1, 0);
    std::size_t sum = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        bucket_start[b] = sum;
        for (std::size_t s = 0; s < slices; ++s) {
            at[s * buckets + b] = sum;
            sum += count[s * buckets + b];
        }
    }
    bucket_start[buckets] = sum;
    UninitVector<Entry> out(n);
    parallel_for(slices, threads, [&](std::size_t s) {
        const std::size_t end = std::min(n, (s + 1) * per_slice);
        std::size_t* next = &at[s * buckets];
        for (std::size_t i = s * per_slice; i < end; ++i) out[next[bucket_of[i]]++] = e[i];
    });
    parallel_for(buckets, threads, [&](std::size_t b) {
        const auto first = out.begin() + static_cast<std::ptrdiff_t>(bucket_start[b]);
        const auto last = out.begin() + static_cast<std::ptrdiff_t>(bucket_start[b + 1]);
        // Entries arrive in row order, so a bucket of one key is already in order.
        if (!std::is_sorted(first, last, less)) std::sort(first, last, less);
    });
    e.swap(out);
}

}  // namespace

std::vector<std::uint32_t> display_order(const std::vector<const SortColumns*>& chunks,
                                         const std::vector<std::size_t>& rows, MediaSort sort, bool reverse,
                                         std::size_t threads) {
    std::vector<std::size_t> base{0};
    for (const std::size_t n : rows) base.push_back(base.back() + n);
    const std::size_t total = base.back();
    std::vector<std::uint32_t> order(total);
    auto handle = [](std::size_t c, std::size_t i) { return static_cast<std::uint32_t>(c << kChunkShift | i); };
    if (sort == MediaSort::Added) {
        for (std::size_t c = 0; c < rows.size(); ++c)
            for (std::size_t i = 0; i < rows[c]; ++i) order[base[c] + i] = handle(c, i);
        if (!reverse) std::reverse(order.begin(), order.end());  // newest first by default
        return order;
    }
    bool descending = false;
    switch (sort) {
        case MediaSort::TakenAt: descending = reverse; break;
        case MediaSort::Size: descending = reverse; break;
        case MediaSort::Rating: descending = !reverse; break;
        default: break;
    }
    NameLess names{&chunks, reverse};
    UninitVector<Entry> e(total);
    parallel_for(rows.size(), threads, [&](std::size_t c) {
        const SortColumns& col = *chunks[c];
        Entry* out = e.data() + base[c];
        for (std::size_t i = 0; i < rows[c]; ++i) {
            const std::uint32_t h = handle(c, i);
            if (sort == MediaSort::Filename) {
                const std::string_view n = names.name(h);
                const std::uint64_t first = name_word(n, 0, 8), next = name_word(n, 8, 4);
                out[i] = {reverse ? ~first : first, (reverse ? 0xFFFFFFFFu - next : next) << 32 | h};
                continue;
            }
            const bool null = col.null[i] != 0;
            // NULL comes first ascending and last descending.
            const std::uint64_t present = null == descending ? 1 : 0;
            // Folders keep their order whatever the direction inside them.
            const std::uint64_t rank = sort == MediaSort::TakenAt ? col.rank[i] : 0;
            const std::uint64_t key = null ? 0 : descending ? ~col.key[i] : col.key[i];
            out[i] = {rank << 33 | present << 32 | key >> 32, key << 32 | h};
        }
    });
    if (sort == MediaSort::Filename) {
        sample_sort(e, names, threads);
    } else {
        sample_sort(e, PlainLess{}, threads);
    }
    parallel_for((total + 65535) / 65536, threads, [&](std::size_t s) {
        const std::size_t end = std::min(total, (s + 1) * 65536);
        for (std::size_t i = s * 65536; i < end; ++i) order[i] = e[i].row();
    });
    return order;
}

}  // namespace kestil::query
