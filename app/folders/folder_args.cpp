// Reading the folder-manager commands' arguments, in the error form the page receives.
#include "app/folders/folder_args.h"

#include <nlohmann/json.hpp>

#include "app/args/enum_words.h"

namespace kestil::app {

using nlohmann::json;
using roots::RootPolicy;
using roots::RootSetting;

namespace {

// Reads one argument of one command; every error names both.
class ArgReader {
public:
    // Keeps a reference and a pointer, not copies, so the argument object and the command text
    // must outlive the reader. The readers below pass a literal and their own parameter.
    ArgReader(const json& args, const char* command) : args_(args), command_(command) {}

    // The value of `key`; null when absent.
    const json& get(const char* key) const {
        // One static null serves each absent key, so the returned reference stays valid after the
        // call. Arguments that are not an object take the same way out and read as having no keys
        // at all.
        static const json kNull;
        if (!args_.is_object()) return kNull;
        auto it = args_.find(key);
        return it == args_.end() ? kNull : *it;
    }
    // Unlike get, this tells an absent key from one that is present with the value null.
    bool has(const char* key) const { return args_.is_object() && args_.contains(key); }

    Err<std::string> fail(const char* key, std::string_view reason) const {
        return err(invalid_args_text(key, command_, reason));
    }
    Err<std::string> missing(const char* key) const {
        // The command and key appear twice in the final text, once from the common prefix and once
        // from this reason: "invalid args `path` for command `add_folder`: command add_folder
        // missing required key path".
        return fail(key, "command " + std::string(command_) + " missing required key " + key);
    }

    // A required value that is present (JSON null counts as the wrong type, as for a text).
    Result<const json*> required(const char* key) const {
        if (!has(key)) return missing(key);
        return &get(key);
    }

    Result<bool> optional_bool(const char* key) const {
        const json& v = get(key);
        // Absent and null both give false here. Other non-boolean values, such as 0 or "true", are
        // errors and are not converted.
        if (v.is_null()) return false;
        if (!v.is_boolean()) return fail(key, app::invalid_type_text(v, "a boolean"));
        return v.get<bool>();
    }

private:
    const json& args_;
    const char* command_;
};

// Absolute and free of NUL bytes; the reason when not.
std::optional<std::string> path_problem(const std::string& path) {
    // Tested before the absolute-path check, because that check's message quotes the path and
    // would carry the NUL into the error text.
    if (path.find('\0') != std::string::npos) return "path contains a NUL character";
    // The empty test must come first, since front() on an empty string is undefined.
    if (path.empty() || path.front() != '/') return "not an absolute path: \"" + path + "\"";
    return std::nullopt;
}

// Errors from here carry the bare reason. The caller adds the entry index, if there is one, and
// the command prefix.
Result<std::string> read_path(const json& v) {
    if (!v.is_string()) return err(app::invalid_type_text(v, "a string"));
    std::string path = v.get<std::string>();
    if (auto problem = path_problem(path)) return err(*problem);
    return path;
}

Result<std::vector<std::string>> read_path_list(const json& v) {
    if (!v.is_array()) return err(app::invalid_type_text(v, "a sequence"));
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < v.size(); ++i) {
        auto path = read_path(v[i]);
        // The first bad entry ends the reading, and its index counts from 0: ["/a", "b"] gives
        // `entry 1: not an absolute path: "b"`. An empty array is accepted and gives an empty
        // list.
        if (!path) return err("entry " + std::to_string(i) + ": " + path.error());
        paths.push_back(std::move(path).value());
    }
    return paths;
}

Result<RootSetting> read_setting(const json& v) {
    // Both accepted forms only set these two pointers into v, so the value checks at the end are
    // shared by the object and the array.
    const json* path = nullptr;
    const json* policy = nullptr;
    if (v.is_object()) {
        auto p = v.find("path");
        auto q = v.find("policy");
        // With both members absent, only the path is reported.
        if (p == v.end()) return err(std::string("missing field `path`"));
        if (q == v.end()) return err(std::string("missing field `policy`"));
        path = &*p;
        policy = &*q;
    } else if (v.is_array()) {
        // The array form has no names to go by, so its length must be exactly 2. ["/a"] fails with
        // "invalid length 1", while extra members of an object are simply not looked at.
        if (v.size() != 2)
            return err("invalid length " + std::to_string(v.size()) + ", expected struct RootSetting with 2 elements");
        path = &v[0];
        policy = &v[1];
    } else {
        return err(app::invalid_type_text(v, "struct RootSetting"));
    }
    auto read_path_value = read_path(*path);
    if (!read_path_value) return err(std::move(read_path_value).error());
    auto read_policy_value = read_root_policy(*policy);
    if (!read_policy_value) return err(std::move(read_policy_value).error());
    return RootSetting{std::move(read_path_value).value(), *read_policy_value};
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return out;
}

Result<AddFolderArgs> read_add_folder_args(const json& args) {
    ArgReader r(args, "add_folder");
    auto v = r.required("path");
    // This error already has the full prefix from the reader, so it is passed on as it is. The
    // error of read_path below is a bare reason and goes through fail to get the prefix once.
    if (!v) return err(std::move(v).error());
    auto path = read_path(**v);
    if (!path) return r.fail("path", path.error());
    return AddFolderArgs{std::move(path).value()};
}

Result<ApplyFolderManagerArgs> read_apply_folder_manager_args(const json& args) {
    ArgReader r(args, "apply_folder_manager");
    auto v = r.required("settings");
    if (!v) return err(std::move(v).error());
    if (!(*v)->is_array()) return r.fail("settings", app::invalid_type_text(**v, "a sequence"));
    ApplyFolderManagerArgs out;
    // One bad setting rejects the whole call, so no command ever sees a partly read list.
    for (std::size_t i = 0; i < (*v)->size(); ++i) {
        auto setting = read_setting((**v)[i]);
        if (!setting) return r.fail("settings", "entry " + std::to_string(i) + ": " + setting.error());
        out.settings.push_back(std::move(setting).value());
    }
    // The flags are read after the settings, so a call with a bad setting and a bad flag reports
    // the setting.
    auto force = r.optional_bool("forceScan");
    if (!force) return err(std::move(force).error());
    auto defer = r.optional_bool("deferScan");
    if (!defer) return err(std::move(defer).error());
    out.force_scan = *force;
    out.defer_scan = *defer;
    return out;
}

Result<RetrySetupScansArgs> read_retry_setup_scans_args(const json& args) {
    ArgReader r(args, "retry_setup_scans");
    auto v = r.required("paths");
    if (!v) return err(std::move(v).error());
    auto paths = read_path_list(**v);
    if (!paths) return r.fail("paths", paths.error());
    return RetrySetupScansArgs{std::move(paths).value()};
}

Result<PhotoIdsUnderRootsArgs> read_photo_ids_under_roots_args(const json& args) {
    ArgReader r(args, "photo_ids_under_roots");
    auto v = r.required("paths");
    if (!v) return err(std::move(v).error());
    auto paths = read_path_list(**v);
    if (!paths) return r.fail("paths", paths.error());
    return PhotoIdsUnderRootsArgs{std::move(paths).value()};
}

}  // namespace kestil::app
