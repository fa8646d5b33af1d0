// The order of the entries of "files", as every reader and writer gives them: ascending byte order
// of the file names, and of a name the file repeats only its last entry (as a key-ordered map
// fills).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace kestil::sidecar {

// The indices of the entries to keep, in that order; `name(i)` gives the i-th entry's name.
template <class Name>
std::vector<std::uint32_t> entry_order(std::size_t count, const Name& name) {
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    const auto by_name = [&](std::uint32_t a, std::uint32_t b) { return name(a) < name(b); };
    // The program writes its sidecars in this order, so sorting is seldom needed.
    if (!std::is_sorted(order.begin(), order.end(), by_name)) std::stable_sort(order.begin(), order.end(), by_name);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && !(name(order[i]) < name(order[i + 1]))) continue;  // a later one follows
        order[kept++] = order[i];
    }
    order.resize(kept);
    return order;
}

// The items moved into the given order.
template <class T>
void apply_entry_order(std::vector<T>& items, const std::vector<std::uint32_t>& order) {
    bool in_place = order.size() == items.size();
    for (std::size_t i = 0; in_place && i < order.size(); ++i) in_place = order[i] == i;
    if (in_place) return;
    std::vector<T> ordered;
    ordered.reserve(order.size());
    for (auto i : order) ordered.push_back(std::move(items[i]));
    items = std::move(ordered);
}

}  // namespace kestil::sidecar
