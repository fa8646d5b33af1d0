// The page's library filter (argument `filter` of grid, folders and timeline): its
// JSON reading, and its merge with the saved options into the listing filter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "library/query/listing_filter.h"

namespace kestil::browse {

struct FilterArg {
    bool star = false;
    bool video = false;
    bool photos_only = false;
    bool geo = false;
    std::string text;
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    std::optional<std::int64_t> person_id;
    std::optional<std::int64_t> include_media_id;
    bool has_faces = false;
};

// Reads the value of the `filter` argument: null (or a missing key) is the default
// filter, an object is read by key (unknown keys skipped), an array by position in
// declaration order (at most 10 elements). The error is the JSON reader's message.
Result<FilterArg> read_filter_arg(const nlohmann::json& value);

// Reads `filter` out of a command's whole argument object, as the dispatcher hands
// it over. `args_json` is the raw text, used to refuse a key repeated inside the
// filter object (a parsed JSON value has already dropped the repetition). Errors
// read "invalid args `filter` for command `<command>`: <reason>".
Result<FilterArg> filter_arg_from_args(std::string_view args_json, std::string_view command);
// The same from the parsed argument object of a call whose repeated keys the dispatcher has
// already refused (the filter is declared with unique keys in the command table).
Result<FilterArg> filter_arg_from_value(const nlohmann::json& args, std::string_view command);

// What the listings need of the options, copied under the options lock by the caller.
struct ListingOptions {
    query::MediaSort media_sort = query::MediaSort::TakenAt;
    bool reverse_sort = false;
    bool search_tag_suggestions = true;
    // Lower-case extensions without a dot that the format options switch off.
    std::vector<std::string> excluded_extensions;
};

query::ListingFilter filter_with_options(FilterArg filter, const ListingOptions& options);

}  // namespace kestil::browse
