// Reading the options record and its parts from JSON, strictly (commands, the store) or
// leniently (recovering what a broken stored record still holds).
#include "app/options/options_json.h"
#include "app/args/enum_words.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestil::app {

using nlohmann::json;

// Turns a parsed JSON value into the options record through tables of fields, one table per
// struct, each entry pairing a JSON name with a reader for one member. read_record walks such a
// table over an object or an array, and a nested struct is a field whose reader calls read_record
// again. A Ctx travels along with the mode and the names passed on the way down, so that a failure
// can say where it happened. The record starts out with the defaults and a member is overwritten
// only when its value reads, which lets both modes share the same readers.
std::string json_kind(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "an integer";
        case json::value_t::number_float: return "a number with a fraction or exponent";
        case json::value_t::string: return "a string";
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        default: return "an unsupported value";
    }
}

namespace {

// Strict hands the first error to the caller; Salvage drops errors member by member in
// read_record. The leaf readers ignore the mode and fail alike in both, so each must leave its
// output untouched on failure, or salvage would keep a damaged value instead of the default.
enum class Mode { Strict, Salvage };

// Where the reader is, for messages: the field names from the top record down.
struct Ctx {
    Mode mode;
    // read_record pushes a name before its reader runs and pops it afterwards, so a message has to
    // be built inside the reader, while the path is still complete.
    std::vector<std::string_view> path;

    // Joins the path with dots: a 5 for skin inside ui gives `options field "ui.skin": expected a
    // string, found an integer`. With an empty path, as for a lone sort, the text goes out without
    // a prefix.
    Err<std::string> fail(std::string what) const {
        if (path.empty()) return err(std::move(what));
        std::string where;
        for (auto p : path) {
            if (!where.empty()) where += '.';
            where += p;
        }
        return err("options field \"" + where + "\": " + std::move(what));
    }
};

Status read_bool(const json& v, bool& out, const Ctx& c) {
    if (!v.is_boolean()) return c.fail("expected a boolean, found " + json_kind(v));
    out = v.get<bool>();
    return {};
}

Status read_text(const json& v, std::string& out, const Ctx& c) {
    if (!v.is_string()) return c.fail("expected a string, found " + json_kind(v));
    out = v.get<std::string>();
    return {};
}

// `type_name` ends up in the message: 300 with a maximum of 255 gives "300 is out of range for an
// integer from 0 to 255". A whole value written as 5.0 is a float to the parser and is refused
// too.
Result<std::uint64_t> read_unsigned(const json& v, std::uint64_t max, std::string_view type_name, const Ctx& c) {
    // Parsed text gives non-negative integers as unsigned, values built in code as signed.
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0)
        return c.fail(std::to_string(v.get<std::int64_t>()) + " is negative; expected " + std::string(type_name));
    // True for signed and unsigned storage alike. Negative values have already left above, so the
    // conversion cannot wrap.
    if (v.is_number_integer()) {
        auto n = v.get<std::uint64_t>();
        if (n > max) return c.fail(std::to_string(n) + " is out of range for " + std::string(type_name));
        return n;
    }
    return c.fail("expected " + std::string(type_name) + ", found " + json_kind(v));
}

Status read_u32(const json& v, std::uint32_t& out, const Ctx& c) {
    auto n = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit integer", c);
    if (!n) return err(std::move(n).error());
    out = static_cast<std::uint32_t>(*n);
    return {};
}

// The limit is the width of the field, not its meaning: a face threshold of 150 reads fine here
// and is refused by the validator, which accepts at most 100.
Status read_u8(const json& v, std::uint8_t& out, const Ctx& c) {
    auto n = read_unsigned(v, 255, "an integer from 0 to 255", c);
    if (!n) return err(std::move(n).error());
    out = static_cast<std::uint8_t>(*n);
    return {};
}

Status read_texts(const json& v, std::vector<std::string>& out, const Ctx& c) {
    if (!v.is_array()) return c.fail("expected an array of strings, found " + json_kind(v));
    // Collected apart and moved over only when every element is a string, so in salvage mode one
    // bad element leaves the default list in place rather than the first part of the new one.
    std::vector<std::string> texts;
    for (const auto& item : v) {
        if (!item.is_string()) return c.fail("expected an array of strings, found an element that is " + json_kind(item));
        texts.push_back(item.get<std::string>());
    }
    out = std::move(texts);
    return {};
}

Status read_sizes(const json& v, std::vector<PrintSize>& out, const Ctx& c) {
    constexpr const char* kWant = "an array of [width, height] pairs of numbers";
    if (!v.is_array()) return c.fail(std::string("expected ") + kWant + ", found " + json_kind(v));
    std::vector<PrintSize> sizes;
    for (const auto& pair : v) {
        // The array and size tests come first because indexing a const JSON array past its end is
        // undefined. Integers count as numbers here, so [10, 15] reads as 10.0 by 15.0.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number())
            return c.fail(std::string("expected ") + kWant + ", found an element that is not a pair of numbers");
        sizes.emplace_back(pair[0].get<double>(), pair[1].get<double>());
    }
    out = std::move(sizes);
    return {};
}

std::string sort_words_list() {
    std::string s;
    for (auto w : kMediaSortWords) {
        if (!s.empty()) s += ", ";
        s += w;
    }
    return s;
}

Result<MediaSort> read_sort(const json& v, const Ctx& c) {
    const std::string* word = nullptr;
    // Declared outside the branches because `word` points at it in the object case and is used
    // after them; in the string case `word` points into `v` itself.
    std::string key;
    if (v.is_string()) {
        word = v.get_ptr<const std::string*>();
    } else if (v.is_object()) {
        // Tested before begin() is used, since an empty object has no first member to look at.
        if (v.size() != 1) return c.fail("expected a media sort object with exactly one member, found " +
                                         std::to_string(v.size()) + " members");
        key = v.begin().key();
        if (!v.begin().value().is_null())
            return c.fail("expected null as the value of media sort \"" + key + "\", found " +
                          json_kind(v.begin().value()));
        word = &key;
    } else {
        return c.fail("expected a media sort word, found " + json_kind(v));
    }
    if (auto sort = media_sort_from_word(*word)) return *sort;
    return c.fail("unknown media sort \"" + *word + "\"; expected one of: " + sort_words_list());
}

Status read_sort_into(const json& v, MediaSort& out, const Ctx& c) {
    auto sort = read_sort(v, c);
    if (!sort) return err(std::move(sort).error());
    out = *sort;
    return {};
}

// One entry of a table. The std::function hides the member's own type, so a single vector can hold
// booleans, texts and nested records of the same struct.
template <class R>
struct Field {
    std::string_view name;
    std::function<Status(const json&, R&, Ctx&)> read;
};

template <class R>
std::string field_list(std::span<const Field<R>> fields) {
    std::string s;
    for (const auto& f : fields) {
        if (!s.empty()) s += ", ";
        s += f.name;
    }
    return s;
}

// Reads one record from an object (by name) or an array (by position) into `out`, which
// holds the defaults on entry. In salvage mode nothing fails: bad members are left alone.
template <class R>
Status read_record(const json& v, R& out, Ctx& c, std::string_view struct_name, std::span<const Field<R>> fields) {
    const bool strict = c.mode == Mode::Strict;
    // Both input forms read their members through here, so one place keeps the path balanced and
    // decides whether an error counts. Without the pop, the next member would report under its
    // sibling's name.
    auto read_one = [&](const Field<R>& f, const json& member) -> Status {
        c.path.push_back(f.name);
        Status s = f.read(member, out, c);
        c.path.pop_back();
        return strict ? s : Status{};
    };
    if (v.is_object()) {
        if (strict) {
            // Unknown names are looked for before this record reads a member, so they are reported
            // ahead of type errors in the same record. Salvage never looks such names up, which is
            // how it skips them.
            for (auto it = v.begin(); it != v.end(); ++it) {
                bool known = false;
                for (const auto& f : fields) known = known || f.name == it.key();
                if (!known)
                    return c.fail("unknown field \"" + it.key() + "\" in struct " + std::string(struct_name) +
                                  "; expected one of: " + field_list(fields));
            }
        }
        // Follows the table's order, not the object's: with several bad members, the earliest in
        // the table is the one reported.
        for (const auto& f : fields) {
            auto it = v.find(f.name);
            if (it == v.end()) continue;
            if (auto s = read_one(f, *it); !s) return s;
        }
        return {};
    }
    if (v.is_array()) {
        // A shorter array is accepted: [1, "en"] for the top record sets schema_version and locale
        // and leaves the rest at their defaults. Surplus elements are refused, as no field would
        // take them; salvage ignores them.
        if (strict && v.size() > fields.size())
            return c.fail("struct " + std::string(struct_name) + " given as an array of " + std::to_string(v.size()) +
                          " elements; expected fewer elements in array (at most " + std::to_string(fields.size()) +
                          ")");
        const auto n = std::min(v.size(), fields.size());
        for (std::size_t i = 0; i < n; ++i)
            if (auto s = read_one(fields[i], v[i]); !s) return s;
        return {};
    }
    // Also reached for a nested struct of the wrong kind, such as "ui": 7, which then stays
    // entirely at its defaults.
    if (!strict) return {};
    return c.fail("expected struct " + std::string(struct_name) + " (an object or an array), found " + json_kind(v));
}

// T is deduced from both the member pointer and the reader, so pairing a 32-bit member with
// read_u8 does not compile.
template <class R, class T>
Field<R> member(std::string_view name, T R::*m, Status (*reader)(const json&, T&, const Ctx&)) {
    return {name, [m, reader](const json& v, R& r, Ctx& c) { return reader(v, r.*m, c); }};
}

// The order of a table is also the position in the array form: [10, true] means interval_seconds
// and loop. Moving an entry changes what such arrays mean, so a new one belongs at the end.
const std::vector<Field<SlideshowOptions>>& slideshow_fields() {
    static const std::vector<Field<SlideshowOptions>> f = {
        member("interval_seconds", &SlideshowOptions::interval_seconds, read_u32),
        member("loop", &SlideshowOptions::loop, read_bool),
        member("show_caption", &SlideshowOptions::show_caption, read_bool),
        member("transition", &SlideshowOptions::transition, read_bool),
    };
    return f;
}

const std::vector<Field<PrintOptions>>& print_fields() {
    static const std::vector<Field<PrintOptions>> f = {
        member("sizes_cm", &PrintOptions::sizes_cm, read_sizes),
        member("high_quality_preview", &PrintOptions::high_quality_preview, read_bool),
        member("full_resolution", &PrintOptions::full_resolution, read_bool),
        member("lanczos8", &PrintOptions::lanczos8, read_bool),
    };
    return f;
}

const std::vector<Field<UiOptions>>& ui_fields() {
    static const std::vector<Field<UiOptions>> f = {
        member("effects", &UiOptions::effects, read_bool),
        member("help_tags", &UiOptions::help_tags, read_bool),
        member("single_click_exit", &UiOptions::single_click_exit, read_bool),
        member("skin", &UiOptions::skin, read_text),
        member("thumbnail_label", &UiOptions::thumbnail_label, read_text),
        member("media_sort", &UiOptions::media_sort, read_sort_into),
        member("reverse_sort", &UiOptions::reverse_sort, read_bool),
    };
    return f;
}

// Derived from kFormatFields, so a switch added there becomes readable without a change here, and
// the order of that table becomes the array order.
const std::vector<Field<FormatOptions>>& format_fields() {
    static const std::vector<Field<FormatOptions>> f = [] {
        std::vector<Field<FormatOptions>> v;
        for (const auto& ff : kFormatFields) v.push_back(member(ff.name, ff.member, read_bool));
        return v;
    }();
    return f;
}

// Makes a whole struct look like a single field. The same Ctx goes down into it, so inner messages
// carry the outer name and the mode holds at both levels.
template <class R>
Field<AppOptions> nested(std::string_view name, R AppOptions::*m, std::string_view struct_name,
                         const std::vector<Field<R>>& (*fields)()) {
    return {name, [=](const json& v, AppOptions& o, Ctx& c) {
                return read_record<R>(v, o.*m, c, struct_name, std::span<const Field<R>>(fields()));
            }};
}

const std::vector<Field<AppOptions>>& app_fields() {
    using A = AppOptions;
    static const std::vector<Field<A>> f = {
        member("schema_version", &A::schema_version, read_u32),
        member("locale", &A::locale, read_text),
        member("setup_started", &A::setup_started, read_bool),
        member("setup_completed", &A::setup_completed, read_bool),
        member("setup_pending_roots", &A::setup_pending_roots, read_texts),
        member("scan_photos", &A::scan_photos, read_bool),
        member("auto_tag_on_first_scan", &A::auto_tag_on_first_scan, read_bool),
        member("auto_tag_pending_roots", &A::auto_tag_pending_roots, read_texts),
        member("fast_index_preferred", &A::fast_index_preferred, read_bool),
        member("detect_duplicates", &A::detect_duplicates, read_bool),
        member("update_policy", &A::update_policy, read_text),
        nested("slideshow", &A::slideshow, "SlideshowOptions", slideshow_fields),
        nested("printing", &A::printing, "PrintOptions", print_fields),
        nested("ui", &A::ui, "UiOptions", ui_fields),
        nested("formats", &A::formats, "FormatOptions", format_fields),
        member("face_detection_enabled", &A::face_detection_enabled, read_bool),
        member("face_suggestions_enabled", &A::face_suggestions_enabled, read_bool),
        member("face_group_threshold", &A::face_group_threshold, read_u8),
        member("face_suggestion_threshold", &A::face_suggestion_threshold, read_u8),
        member("search_tag_suggestions", &A::search_tag_suggestions, read_bool),
        // Last, so that a record written as an array before it existed reads as it did.
        member("auto_tag_review_roots", &A::auto_tag_review_roots, read_texts),
    };
    return f;
}

}  // namespace

// The defaults must be in place first, because read_record writes only the members it finds. On an
// error the partly filled record is dropped, so callers get a complete record or a message.
Result<AppOptions> read_app_options(const json& value) {
    AppOptions options = default_app_options();
    Ctx c{Mode::Strict, {}};
    auto s = read_record<AppOptions>(value, options, c, "AppOptions", std::span(app_fields()));
    if (!s) return err(std::move(s).error());
    return options;
}

Result<MediaSort> read_media_sort(const json& value) { return read_sort(value, Ctx{Mode::Strict, {}}); }

// From {"locale": 5, "face_group_threshold": 150, "extra": 1} the locale stays at its default,
// extra is ignored and 150 is kept, since it fits the type. A caller that needs valid values must
// run reset_invalid_fields afterwards, as recover_app_options does.
AppOptions salvage_app_options(const json& value) {
    AppOptions options = default_app_options();
    Ctx c{Mode::Salvage, {}};
    (void)read_record<AppOptions>(value, options, c, "AppOptions", std::span(app_fields()));
    return options;
}

}  // namespace kestil::app
