// Names of the grid sorts.
#include "library/query/listing_filter.h"

namespace kestil::query {

namespace {
// Translates sorts to names and back through one table, so both directions agree.
constexpr std::pair<MediaSort, std::string_view> kSortNames[] = {
    {MediaSort::TakenAt, "taken_at"}, {MediaSort::Added, "added"},   {MediaSort::Filename, "filename"},
    {MediaSort::Size, "size"},        {MediaSort::Rating, "rating"},
};
}  // namespace

std::optional<MediaSort> media_sort_from_name(std::string_view name) {
    for (const auto& [sort, text] : kSortNames)
        if (text == name) return sort;
    // The match is exact: "Size" gives nullopt, "size" gives MediaSort::Size.
    return std::nullopt;
}

std::string_view media_sort_name(MediaSort sort) {
    for (const auto& [s, text] : kSortNames)
        if (s == sort) return text;
    // Reached only for a sort that has no row in the table.
    return "taken_at";
}

}  // namespace kestil::query
