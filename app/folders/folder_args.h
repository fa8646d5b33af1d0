// The arguments of the folder-manager commands and their readers from the call's JSON argument
// object. A missing required key or a value of the wrong type fails with
// "invalid args `{key}` for command `{command}`: {reason}" before the command does anything;
// an optional key that is absent or null reads as none; keys a command does not read are ignored.
// Folder paths must be absolute (and free of NUL bytes): a relative path would be resolved
// against whatever the current directory of the process happens to be.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "indexer/roots/roots_entry.h"

namespace kestil::app {

// add_folder {"path": text (required)}
struct AddFolderArgs {
    std::string path;
};

// apply_folder_manager {"settings": list of root settings (required), "forceScan": bool
// (optional), "deferScan": bool (optional)}. A setting is {"path": text, "policy": "once" |
// "always" | "excluded"} (other members ignored) or the array [path, policy].
struct ApplyFolderManagerArgs {
    std::vector<roots::RootSetting> settings;
    bool force_scan = false;
    bool defer_scan = false;
};

// retry_setup_scans {"paths": list of texts (required)}
struct RetrySetupScansArgs {
    std::vector<std::string> paths;
};

// photo_ids_under_roots {"paths": list of texts (required)}
struct PhotoIdsUnderRootsArgs {
    std::vector<std::string> paths;
};

Result<AddFolderArgs> read_add_folder_args(const nlohmann::json& args);
Result<ApplyFolderManagerArgs> read_apply_folder_manager_args(const nlohmann::json& args);
Result<RetrySetupScansArgs> read_retry_setup_scans_args(const nlohmann::json& args);
Result<PhotoIdsUnderRootsArgs> read_photo_ids_under_roots_args(const nlohmann::json& args);

// The shared error form, for checks that commands make on their arguments after reading them.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace kestil::app
