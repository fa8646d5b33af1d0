// Reading the arguments of the option commands from the call's JSON argument object.
#include <nlohmann/json.hpp>

#include "app/args/args.h"
#include "app/args/enum_words.h"
#include "app/options/option_commands.h"
#include "app/options/options_json.h"

namespace kestil::app {

using nlohmann::json;

namespace {

// The value of `key`, or none when the key is absent (or `args` is not an object).
const json* arg(const json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

// The dispatcher's own wording, so the page sees one form of argument error.
Err<std::string> missing(const char* command, const char* key) {
    return err(invalid_args(key, command, missing_key_reason(command, key)));
}

Err<std::string> invalid(const char* command, const char* key, const std::string& why) {
    return err(invalid_args(key, command, why));
}

Err<std::string> wrong_type(const char* command, const char* key, const char* want, const json& v) {
    return invalid(command, key, invalid_type_text(v, want));
}

// A required key: absent is missing; null is a value of the wrong type, as for the dispatcher.
Result<const json*> required(const json& args, const char* command, const char* key, const char* want) {
    const json* v = arg(args, key);
    if (!v) return missing(command, key);
    if (v->is_null()) return wrong_type(command, key, want, *v);
    return v;
}

// An optional key: absent or null reads as none.
const json* optional(const json& args, const char* key) {
    const json* v = arg(args, key);
    return v && !v->is_null() ? v : nullptr;
}

}  // namespace

Result<SetAppOptionsArgs> read_set_app_options_args(const json& args) {
    constexpr const char* kCmd = "set_app_options";
    SetAppOptionsArgs out;
    auto options = required(args, kCmd, "options", "struct AppOptions");
    if (!options) return err(std::move(options).error());
    auto record = read_app_options(**options);
    if (!record) return invalid(kCmd, "options", record.error());
    out.options = std::move(record).value();

    if (const json* defer = optional(args, "deferRescan")) {
        if (!defer->is_boolean()) return wrong_type(kCmd, "deferRescan", "a boolean", *defer);
        out.defer_rescan = defer->get<bool>();
    }
    if (const json* exclude = optional(args, "excludeRescanRoot")) {
        if (!exclude->is_string()) return wrong_type(kCmd, "excludeRescanRoot", "a string", *exclude);
        out.exclude_rescan_root = exclude->get<std::string>();
    }
    return out;
}

Result<SetThumbnailLabelArgs> read_set_thumbnail_label_args(const json& args) {
    constexpr const char* kCmd = "set_thumbnail_label";
    auto label = required(args, kCmd, "label", "a string");
    if (!label) return err(std::move(label).error());
    if (!(*label)->is_string()) return wrong_type(kCmd, "label", "a string", **label);
    return SetThumbnailLabelArgs{(*label)->get<std::string>()};
}

Result<SetMediaSortArgs> read_set_media_sort_args(const json& args) {
    constexpr const char* kCmd = "set_media_sort";
    auto sort = required(args, kCmd, "mediaSort", "string or map");
    if (!sort) return err(std::move(sort).error());
    auto media_sort = read_media_sort(**sort);
    if (!media_sort) return invalid(kCmd, "mediaSort", media_sort.error());
    auto reverse = required(args, kCmd, "reverseSort", "a boolean");
    if (!reverse) return err(std::move(reverse).error());
    if (!(*reverse)->is_boolean()) return wrong_type(kCmd, "reverseSort", "a boolean", **reverse);
    return SetMediaSortArgs{*media_sort, (*reverse)->get<bool>()};
}

}  // namespace kestil::app
