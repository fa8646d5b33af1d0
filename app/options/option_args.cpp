// Reading the arguments of the option commands from the call's JSON argument object.
#include <nlohmann/json.hpp>

#include "app/options/option_commands.h"
#include "app/options/options_json.h"

namespace kestil::app {

using nlohmann::json;

namespace {

// The value of `key`, or null when the key is absent (or `args` is not an object).
const json& arg(const json& args, const char* key) {
    static const json kNull;
    if (!args.is_object()) return kNull;
    auto it = args.find(key);
    return it == args.end() ? kNull : *it;
}

Err<std::string> missing(const char* command, const char* key) {
    return err("missing required argument \"" + std::string(key) + "\" of command " + command);
}

Err<std::string> invalid(const char* command, const char* key, const std::string& why) {
    return err("invalid argument \"" + std::string(key) + "\" of command " + command + ": " + why);
}

Err<std::string> wrong_type(const char* command, const char* key, const char* want, const json& v) {
    return invalid(command, key, std::string("expected ") + want + ", found " + json_kind(v));
}

}  // namespace

Result<SetAppOptionsArgs> read_set_app_options_args(const json& args) {
    constexpr const char* kCmd = "set_app_options";
    SetAppOptionsArgs out;
    const json& options = arg(args, "options");
    if (options.is_null()) return missing(kCmd, "options");
    auto record = read_app_options(options);
    if (!record) return invalid(kCmd, "options", record.error());
    out.options = std::move(record).value();

    const json& defer = arg(args, "deferRescan");
    if (!defer.is_null()) {
        if (!defer.is_boolean()) return wrong_type(kCmd, "deferRescan", "a boolean", defer);
        out.defer_rescan = defer.get<bool>();
    }
    const json& exclude = arg(args, "excludeRescanRoot");
    if (!exclude.is_null()) {
        if (!exclude.is_string()) return wrong_type(kCmd, "excludeRescanRoot", "a string", exclude);
        out.exclude_rescan_root = exclude.get<std::string>();
    }
    return out;
}

Result<SetThumbnailLabelArgs> read_set_thumbnail_label_args(const json& args) {
    constexpr const char* kCmd = "set_thumbnail_label";
    const json& label = arg(args, "label");
    if (label.is_null()) return missing(kCmd, "label");
    if (!label.is_string()) return wrong_type(kCmd, "label", "a string", label);
    return SetThumbnailLabelArgs{label.get<std::string>()};
}

Result<SetMediaSortArgs> read_set_media_sort_args(const json& args) {
    constexpr const char* kCmd = "set_media_sort";
    const json& sort = arg(args, "mediaSort");
    if (sort.is_null()) return missing(kCmd, "mediaSort");
    auto media_sort = read_media_sort(sort);
    if (!media_sort) return invalid(kCmd, "mediaSort", media_sort.error());
    const json& reverse = arg(args, "reverseSort");
    if (reverse.is_null()) return missing(kCmd, "reverseSort");
    if (!reverse.is_boolean()) return wrong_type(kCmd, "reverseSort", "a boolean", reverse);
    return SetMediaSortArgs{*media_sort, reverse.get<bool>()};
}

}  // namespace kestil::app
