// Where a preparation would take the model from, as the worker decides it from the same
// settings: a folder holding the weights file is copied, else a pinned address is downloaded,
// else there is no source and the preparation stops and says so. The page tells the user
// which of these will happen before they start it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "analysis/tags/runtime/auto_tag_layout.h"

namespace kestil::tags {

inline constexpr const char* kModelSourceVariable = "ORMELA_AUTO_TAG_MODEL_SOURCE";
inline constexpr const char* kModelUrlVariable = "ORMELA_AUTO_TAG_MODEL_URL";
inline constexpr const char* kModelSha256Variable = "ORMELA_AUTO_TAG_MODEL_SHA256";
inline constexpr const char* kModelSizeVariable = "ORMELA_AUTO_TAG_MODEL_SIZE";

enum class ModelSourceKind { None, Folder, Download };

struct ModelSource {
    ModelSourceKind kind = ModelSourceKind::None;
    std::string folder;                 // Folder: the folder the file is copied from
    std::string host;                   // Download: the host of the address
    std::optional<std::uint64_t> bytes; // the pinned size, when one is set

    bool operator==(const ModelSource&) const = default;
};

using SettingLookup = std::function<std::optional<std::string>(const char* name)>;

ModelSource model_source(const SettingLookup& setting);

// "none", "folder" or "download".
const char* model_source_name(ModelSourceKind kind);

}  // namespace kestil::tags
