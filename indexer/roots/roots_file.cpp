// roots.json parsing (older bare-array form, then the manifest) and its pretty written layout.
#include "indexer/roots/roots_file.h"

#include <nlohmann/json.hpp>

namespace kestil::roots {

namespace {

std::optional<std::vector<RootSetting>> parse_bare_array(std::string_view text) {
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_array()) return std::nullopt;
    std::vector<RootSetting> roots;
    for (const auto& item : doc) {
        if (!item.is_string()) return std::nullopt;
        roots.push_back(RootSetting{item.get<std::string>(), RootPolicy::Always});
    }
    return roots;
}

}  // namespace

std::optional<std::vector<RootSetting>> parse_roots_file(std::string_view text) {
    if (auto bare = parse_bare_array(text)) return bare;
    auto manifest = decode_root_manifest(text);
    if (!manifest) return std::nullopt;
    return std::move(manifest->roots);
}

std::string encode_roots_file(const std::vector<RootSetting>& roots) {
    nlohmann::ordered_json doc;
    doc["version"] = 1;
    doc["roots"] = nlohmann::ordered_json::array();
    for (const auto& root : roots) {
        nlohmann::ordered_json item;
        item["path"] = root.path;
        item["policy"] = std::string(root_policy_name(root.policy));
        doc["roots"].push_back(std::move(item));
    }
    // Callers pass canonical paths, which are UTF-8; replacement only guards against misuse.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestil::roots
