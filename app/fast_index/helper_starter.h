// How the application starts its fast-index helper: this executable in helper mode, listening in
// the "fast-index" folder of the data directory, launched directly when this process can already
// read the devices of the NTFS roots (or is root), through pkexec otherwise.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/core/fast_index_state.h"
#include "common/result.h"
#include "indexer/fast_index/fast_index.h"
#include "indexer/roots/roots_entry.h"
#include "platform/privileged/helper_process.h"

namespace kestil::app {

inline constexpr const char* kFastIndexSocketFolder = "fast-index";

struct HelperStarterConfig {
    std::string program;      // empty: this executable
    std::string data_dir;     // the socket folder is made inside it
    // The stored roots, for the choice of the launch; a failure counts as no roots.
    std::function<Result<std::vector<roots::RootSetting>>()> load_roots;
    fast_index::HelperTimings timings;
};

// Direct when this process is root, or when there is at least one root on an NTFS volume and
// this process can read the device of every such root; elevated otherwise.
platform::LaunchMode helper_launch_mode(const std::vector<roots::RootSetting>& roots);

FastIndexSessionStarter helper_session_starter(HelperStarterConfig config);

}  // namespace kestil::app
