// Ordering of the listed rows: least-significant-digit radix passes (stable) over
// 64-bit keys, a stable split of NULL keys, a counting pass over folder ranks, and
// for file names a radix pass per 8 bytes of the folded name.
#include "library/query/grid_order.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <string_view>

namespace kestil::query {

namespace {

struct Entry {
    std::uint64_t key;
    std::uint32_t row;
};

// Stable sort of v by key; tmp is scratch of any size.
void radix_sort(Entry* first, std::size_t n, std::vector<Entry>& tmp) {
    if (n < 2) return;
    if (n <= 64) {
        std::stable_sort(first, first + n, [](const Entry& a, const Entry& b) { return a.key < b.key; });
        return;
    }
    std::vector<std::array<std::uint32_t, 256>> count(8);
    for (auto& c : count) c.fill(0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = first[i].key;
        for (int d = 0; d < 8; ++d) ++count[d][(k >> (8 * d)) & 0xFF];
    }
    tmp.resize(std::max(tmp.size(), n));
    Entry* src = first;
    Entry* dst = tmp.data();
    for (int d = 0; d < 8; ++d) {
        auto& c = count[d];
        // A digit that every key shares moves nothing.
        if (std::find(c.begin(), c.end(), static_cast<std::uint32_t>(n)) != c.end()) continue;
        std::array<std::uint32_t, 256> at;
        std::uint32_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            at[b] = sum;
            sum += c[b];
        }
        for (std::size_t i = 0; i < n; ++i) dst[at[(src[i].key >> (8 * d)) & 0xFF]++] = src[i];
        std::swap(src, dst);
    }
    if (src != first) std::copy(src, src + n, first);
}

// NULL keys before the others (or after them), each side in its present order.
void split_nulls(std::vector<Entry>& e, const std::vector<std::uint8_t>& null, bool nulls_first) {
    auto is_null = [&](const Entry& x) { return null[x.row] != 0; };
    if (nulls_first) {
        std::stable_partition(e.begin(), e.end(), is_null);
    } else {
        std::stable_partition(e.begin(), e.end(), [&](const Entry& x) { return !is_null(x); });
    }
}

// Stable counting pass by folder rank.
void by_rank(std::vector<Entry>& e, const std::vector<std::uint32_t>& rank) {
    std::uint32_t max_rank = 0;
    for (const auto& x : e) max_rank = std::max(max_rank, rank[x.row]);
    std::vector<std::uint32_t> at(static_cast<std::size_t>(max_rank) + 2, 0);
    for (const auto& x : e) ++at[rank[x.row] + 1];
    std::partial_sum(at.begin(), at.end(), at.begin());
    std::vector<Entry> out(e.size());
    for (const auto& x : e) out[at[rank[x.row]]++] = x;
    e.swap(out);
}

class NameOrder {
public:
    NameOrder(const SortColumns& c, bool reverse) : c_(c), reverse_(reverse) {}

    std::string_view name(std::uint32_t row) const {
        return std::string_view(c_.names).substr(c_.name_at[row], c_.name_at[row + 1] - c_.name_at[row]);
    }
    // Bytes [8 * depth, 8 * depth + 8) of the name, zero-padded, as a big-endian
    // number: comparing words compares those bytes unsigned.
    std::uint64_t word(std::uint32_t row, std::size_t depth) const {
        const std::string_view n = name(row);
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            const std::size_t at = depth * 8 + i;
            w = (w << 8) | (at < n.size() ? static_cast<unsigned char>(n[at]) : 0u);
        }
        return reverse_ ? ~w : w;
    }

    void sort(Entry* first, std::size_t n, std::size_t depth, std::vector<Entry>& tmp) const {
        if (n < 2) return;
        bool longer = false;
        for (std::size_t i = 0; i < n && !longer; ++i) longer = name(first[i].row).size() > depth * 8;
        // Small runs, and names that end here (equal but for zero bytes or length),
        // take the plain comparison of whole names.
        if (n <= 32 || !longer) {
            std::stable_sort(first, first + n, [&](const Entry& a, const Entry& b) {
                const int c = name(a.row).compare(name(b.row));
                return reverse_ ? c > 0 : c < 0;
            });
            return;
        }
        for (std::size_t i = 0; i < n; ++i) first[i].key = word(first[i].row, depth);
        radix_sort(first, n, tmp);
        // Runs of one word differ further on.
        std::size_t start = 0;
        for (std::size_t i = 1; i <= n; ++i) {
            if (i == n || first[i].key != first[start].key) {
                if (i - start > 1) sort(first + start, i - start, depth + 1, tmp);
                start = i;
            }
        }
    }

private:
    const SortColumns& c_;
    bool reverse_;
};

}  // namespace

std::vector<std::uint32_t> display_order(const SortColumns& columns, std::size_t rows, MediaSort sort, bool reverse) {
    std::vector<std::uint32_t> order(rows);
    if (sort == MediaSort::Added) {
        std::iota(order.begin(), order.end(), 0u);
        if (!reverse) std::reverse(order.begin(), order.end());  // newest first by default
        return order;
    }
    std::vector<Entry> e(rows);
    for (std::size_t i = 0; i < rows; ++i) e[i].row = static_cast<std::uint32_t>(i);
    std::vector<Entry> tmp;
    if (sort == MediaSort::Filename) {
        NameOrder(columns, reverse).sort(e.data(), rows, 0, tmp);
    } else {
        bool descending = false;
        switch (sort) {
            case MediaSort::TakenAt: descending = reverse; break;
            case MediaSort::Size: descending = reverse; break;
            case MediaSort::Rating: descending = !reverse; break;
            default: break;
        }
        for (auto& x : e) x.key = descending ? ~columns.key[x.row] : columns.key[x.row];
        radix_sort(e.data(), rows, tmp);
        split_nulls(e, columns.null, !descending);
        // Folders keep their order whatever the direction inside them.
        if (sort == MediaSort::TakenAt) by_rank(e, columns.rank);
    }
    for (std::size_t i = 0; i < rows; ++i) order[i] = e[i].row;
    return order;
}

}  // namespace kestil::query
