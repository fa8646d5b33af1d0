// Loading and saving the options row, with the upgrades of records written by older versions.
#include "app/options/options_store.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/options/options_json.h"
#include "app/options/validate.h"
#include "common/path_key.h"
#include "library/store/preferences/preferences_rows.h"

namespace kestil::app {

namespace fs = std::filesystem;
using nlohmann::json;

// Moves the options record between its database row and memory. Loading parses the text, folds old
// member names in the JSON, reads the record, then upgrades, repairs and validates it; recovery
// takes the same path with the lenient reader and resets bad fields instead of refusing. Saving
// validates before it touches the file, and replaces a file the database cannot use only once a
// copy of its bytes has been kept.
std::string options_db_path(std::string_view data_dir) { return join_path(data_dir, kOptionsFileName); }

namespace {

Result<json> parse_stored(const std::string& text) {
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        // Drop the library's "[json.exception.…] " tag; the rest names line and column.
        std::string what = e.what();
        if (what.rfind("[json.exception.", 0) == 0)
            if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
        return err(std::move(what));
    }
}

// Older versions kept one root under a single-value member instead of a list.
void fold_legacy_member(json& object, const char* single, const char* list) {
    auto it = object.find(single);
    if (it == object.end()) return;
    // Taken out before the erase, which invalidates the iterator. The old name has to go in every
    // case, because the strict reader refuses members it does not know.
    json value = std::move(*it);
    object.erase(it);
    // A list that is already there wins over the single value. Without one, "a" becomes ["a"], and
    // a value that is not a string is dropped, leaving the list at its default.
    if (object.contains(list)) return;
    if (value.is_string()) object[list] = json::array({std::move(value)});
}

void fold_legacy_members(json& value) {
    if (!value.is_object()) return;
    fold_legacy_member(value, "setup_pending_root", "setup_pending_roots");
    fold_legacy_member(value, "auto_tag_pending_root", "auto_tag_pending_roots");
}

// Older format switches had only group members; their values spread to the per-extension
// switches that did not exist yet.
void upgrade_format_switches(const json& value, FormatOptions& f) {
    if (!value.is_object()) return;
    auto it = value.find("formats");
    if (it == value.end() || !it->is_object()) return;
    const json& stored = *it;
    // Asks the stored JSON, not the struct: after reading, a missing switch holds its default and
    // can no longer be told from a stored one.
    auto absent = [&](const char* key) { return !stored.contains(key); };
    if (absent("jpg") && !absent("jpeg")) f.jpg = f.jpe = f.jpeg;
    if (absent("tif")) {
        f.tif = f.tiff_ext = f.tiff;
        f.tiff = true;
    }
    if (absent("heic")) {
        f.heic = f.heif_ext = f.heif;
        f.heif = true;
    }
    // The absence of cr2 stands for the whole set. A record with "raw": false and no cr2 gets the
    // eight switches from cr2 to raf set to false, and raw itself becomes true once its value has
    // been handed on.
    if (absent("cr2")) {
        f.cr2 = f.cr3 = f.nef = f.arw = f.dng = f.orf = f.rw2 = f.raf = f.raw;
        f.raw = true;
    }
}

// Runs before validation, so an unknown skin or label costs only that setting and not the whole
// record.
void repair_display_words(UiOptions& ui) {
    if (!is_supported_skin(ui.skin)) ui.skin = default_ui_options().skin;
    if (!is_supported_thumbnail_label(ui.thumbnail_label)) ui.thumbnail_label = default_ui_options().thumbnail_label;
}

// An empty file gives an empty string, which is distinct from nullopt for one that cannot be
// opened.
std::optional<std::string> read_whole_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The size is compared first, so a file of another length is not read. A file that cannot be read
// counts as different, and the caller then tries another name.
bool has_bytes(const fs::path& b, const std::string& a_bytes) {
    std::error_code ec;
    if (fs::file_size(b, ec) != a_bytes.size() || ec) return false;
    auto b_bytes = read_whole_file(b);
    return b_bytes && *b_bytes == a_bytes;
}

constexpr int kMaxKeptCopies = 1000;

}  // namespace

Result<AppOptions> load_app_options(const std::string& path) {
    auto text = store::preferences::read_preferences_text(path);
    if (!text) return err(std::move(text).error());
    // A database without a row is not an error, unlike a failed read just above.
    if (!text->has_value()) return default_app_options();
    auto value = parse_stored(**text);
    if (!value) return err(std::move(value).error());
    fold_legacy_members(*value);
    auto options = read_app_options(*value);
    if (!options) return err(std::move(options).error());
    upgrade_format_switches(*value, options->formats);
    repair_display_words(options->ui);
    if (auto v = validate_app_options(*options); !v) return err(std::move(v).error());
    return options;
}

AppOptions recover_app_options(const std::string& path) {
    AppOptions options = default_app_options();
    auto text = store::preferences::read_preferences_text(path);
    if (!text || !text->has_value()) return options;
    auto value = parse_stored(**text);
    if (!value) return options;
    fold_legacy_members(*value);
    options = salvage_app_options(*value);
    upgrade_format_switches(*value, options.formats);
    repair_display_words(options.ui);
    // Comes last, because salvage checks types only and may have kept values out of range.
    reset_invalid_fields(options);
    return options;
}

Status save_app_options(std::string_view data_dir, const AppOptions& options) {
    if (auto v = validate_app_options(options); !v) return v;
    const std::string text = serialize_app_options(options);
    const std::string path = options_db_path(data_dir);
    auto written = store::preferences::write_preferences_text(path, text);
    if (written) return {};
    // Other failures leave the file in place and are simply reported; only an unusable file is
    // replaced.
    if (!written.error().unusable_file()) return err(written.error().message);

    // Never throw away what the user had: keep the bytes, then start a fresh file.
    auto kept = keep_options_file_copy(path);
    // Without a kept copy nothing is removed, since the removal below would destroy the only bytes
    // left.
    if (!kept) return err(written.error().message + ": " + kept.error());
    std::error_code ec;
    // The side files go too, as a leftover journal or log must not be applied to the fresh
    // database. Removing a file that does not exist sets no error.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        fs::remove(path + suffix, ec);
        if (ec) return err(written.error().message + ": " + ec.message());
    }
    auto rewritten = store::preferences::write_preferences_text(path, text);
    if (!rewritten) return err(rewritten.error().message);
    return {};
}

Result<std::string> keep_options_file_copy(const std::string& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return err("cannot read " + path);
    // Tries ".unreadable", then ".unreadable-2", ".unreadable-3" and so on, up to the limit.
    for (int n = 1; n <= kMaxKeptCopies; ++n) {
        std::string copy = path + ".unreadable";
        if (n > 1) {
            copy += '-';
            copy += std::to_string(n);
        }
        std::error_code ec;
        if (fs::exists(copy, ec)) {
            // Reusing an identical copy keeps repeated starts with the same broken file from
            // piling up copies.
            if (has_bytes(copy, *bytes)) return copy;
            continue;
        }
        if (!fs::copy_file(path, copy, fs::copy_options::none, ec))
            return err("cannot keep a copy of " + path + ": " + ec.message());
        // A hot journal belongs to the bytes it was written against; keep the pair together.
        const std::string journal = path + "-journal";
        if (fs::exists(journal, ec) && !fs::copy_file(journal, copy + "-journal", fs::copy_options::none, ec))
            return err("cannot keep a copy of " + journal + ": " + ec.message());
        return copy;
    }
    return err("too many kept copies of " + path);
}

}  // namespace kestil::app
