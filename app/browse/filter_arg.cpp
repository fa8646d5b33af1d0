// Reading the filter argument strictly by type, and merging it with the options.
#include "app/browse/filter_arg.h"

#include <nlohmann/json.hpp>

#include "app/args/args.h"
#include "app/args/enum_words.h"

#include <set>
#include <vector>

namespace kestil::browse {

namespace {

using json = nlohmann::json;


// Nothing is converted: the number 1, the text "true" and null are all refused, so a boolean field
// that is present must hold a real boolean.
Result<bool> read_bool(const json& v) {
    if (!v.is_boolean()) return err(app::invalid_type_text(v, "a boolean"));
    return v.get<bool>();
}

Result<std::optional<std::int64_t>> read_opt_i64(const json& v) {
    if (v.is_null()) return std::optional<std::int64_t>();
    // is_number_integer() is also true for unsigned values, so this case must come first. It
    // refuses 9223372036854775808, one above INT64_MAX, which the signed read below would turn
    // into a negative number. A float such as 5.0 matches neither case and is refused.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX))
            return err("invalid value: integer `" + std::to_string(u) + "`, expected i64");
        return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
    }
    if (v.is_number_integer()) return std::optional<std::int64_t>(v.get<std::int64_t>());
    return err(app::invalid_type_text(v, "i64"));
}

Result<std::string> read_string(const json& v) {
    if (!v.is_string()) return err(app::invalid_type_text(v, "a string"));
    return v.get<std::string>();
}

// Field names in declaration order; the array form reads them by this position.
constexpr std::string_view kFields[] = {"star", "video", "photos_only", "geo", "text",
                                        "from", "to",    "person_id",   "include_media_id", "has_faces"};

// `index` is a position in kFields, so the cases below must follow that order; adding or moving a
// name means changing both. The target field is assigned only after its value has been read
// successfully, so a failure leaves it as it was.
Status read_field(FilterArg& f, std::size_t index, const json& v) {
    auto set_bool = [&](bool& out) -> Status {
        auto r = read_bool(v);
        if (!r) return err(std::move(r).error());
        out = *r;
        return {};
    };
    auto set_i64 = [&](std::optional<std::int64_t>& out) -> Status {
        auto r = read_opt_i64(v);
        if (!r) return err(std::move(r).error());
        out = *r;
        return {};
    };
    switch (index) {
        case 0: return set_bool(f.star);
        case 1: return set_bool(f.video);
        case 2: return set_bool(f.photos_only);
        case 3: return set_bool(f.geo);
        case 4: {
            // Unlike the integer fields, the text does not accept null; leaving the member out is
            // the way to keep its default.
            auto r = read_string(v);
            if (!r) return err(std::move(r).error());
            f.text = std::move(r).value();
            return {};
        }
        case 5: return set_i64(f.from);
        case 6: return set_i64(f.to);
        case 7: return set_i64(f.person_id);
        case 8: return set_i64(f.include_media_id);
        case 9: return set_bool(f.has_faces);
    }
    return {};
}

}  // namespace

Result<FilterArg> read_filter_arg(const json& value) {
    FilterArg f;
    if (value.is_null()) return f;
    if (value.is_object()) {
        // Members are visited in key order, not in the order sent, because the JSON object keeps
        // its keys sorted. If both "star" and "from" are bad, the error is about "from". A key
        // that matches no field name is skipped.
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (std::size_t i = 0; i < std::size(kFields); ++i) {
                if (kFields[i] != it.key()) continue;
                if (auto s = read_field(f, i, it.value()); !s) return err(std::move(s).error());
            }
        }
        return f;
    }
    if (value.is_array()) {
        // A shorter array is accepted: `[true, false]` sets `star` and `video` and leaves the
        // other fields at their defaults. Eleven elements are refused before any is read.
        if (value.size() > std::size(kFields)) {
            return err("invalid length " + std::to_string(value.size()) +
                       ", expected struct FilterArg with 10 elements");
        }
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto s = read_field(f, i, value[i]); !s) return err(std::move(s).error());
        return f;
    }
    return err(app::invalid_type_text(value, "struct FilterArg"));
}

Result<FilterArg> filter_arg_from_args(std::string_view args_json, std::string_view command) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value,
    // which the next test turns into an error.
    json args = json::parse(args_json.begin(), args_json.end(), nullptr, false);
    if (args.is_discarded())
        return err(app::invalid_args("filter", command, "the arguments are not valid JSON"));
    // Arguments that are not an object carry no filter.
    if (!args.is_object()) return FilterArg{};
    // This needs the raw text, because the parsed object keeps one value per key:
    // `{"filter":{"star":true,"star":false}}` would otherwise pass as a single `star`.
    if (auto repeated = app::repeated_key_in(args_json, "filter"))
        return err(app::invalid_args("filter", command, "duplicate field `" + *repeated + "`"));
    return filter_arg_from_value(args, command);
}

// An absent filter and a null one both give the default filter. Only a value of the wrong shape
// fails, and the reader's reason is then wrapped with the key and command name. Repeated keys
// cannot be seen in a parsed value, so a caller that starts here must check the raw text itself.
Result<FilterArg> filter_arg_from_value(const nlohmann::json& args, std::string_view command) {
    if (!args.is_object()) return FilterArg{};
    auto it = args.find("filter");
    if (it == args.end()) return FilterArg{};
    auto f = read_filter_arg(*it);
    if (!f) return err(app::invalid_args("filter", command, f.error()));
    return f;
}

// What to match comes from the page's filter; the excluded extensions, tag suggestions and sort
// settings come only from the options, as FilterArg reading has no fields for them. `filter` is
// taken by value, so its text can be moved out without touching the caller's copy.
query::ListingFilter filter_with_options(FilterArg filter, const ListingOptions& options) {
    query::ListingFilter out;
    out.star = filter.star;
    out.photos_only = filter.photos_only;
    out.video = filter.video;
    out.geo = filter.geo;
    out.has_faces = filter.has_faces;
    out.from = filter.from;
    out.to = filter.to;
    out.person_id = filter.person_id;
    out.include_media_id = filter.include_media_id;
    out.text = std::move(filter.text);
    out.excluded_extensions = options.excluded_extensions;
    out.search_tag_suggestions = options.search_tag_suggestions;
    out.reverse_sort = options.reverse_sort;
    out.media_sort = options.media_sort;
    return out;
}

}  // namespace kestil::browse
