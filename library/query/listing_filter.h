// The effective filter of the grid, folder and timeline listings: the page's filter
// merged with the saved sort, the search option and the switched-off extensions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestil::query {

enum class MediaSort { TakenAt, Added, Filename, Size, Rating };

// "taken_at", "added", "filename", "size", "rating".
std::optional<MediaSort> media_sort_from_name(std::string_view name);
std::string_view media_sort_name(MediaSort sort);

struct ListingFilter {
    bool star = false;
    bool photos_only = false;
    bool video = false;
    bool geo = false;
    bool has_faces = false;
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    std::optional<std::int64_t> person_id;
    std::optional<std::int64_t> include_media_id;
    std::string text;
    // Lower-case extensions without a dot that the format options switch off.
    std::vector<std::string> excluded_extensions;
    bool search_tag_suggestions = true;
    bool reverse_sort = false;
    MediaSort media_sort = MediaSort::TakenAt;
};

}  // namespace kestil::query
