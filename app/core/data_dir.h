// Chooses and creates the data directory of the running application.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/environment.h"
#include "common/result.h"

namespace kestil::app {

// ORMELA_LIB_DIR when set (made absolute; an empty value is refused), else
// $XDG_DATA_HOME (default $HOME/.local/share) joined with "ormela-vesk" when that
// exists, else with "kestil". Touches nothing.
Result<std::string> choose_data_dir(const EnvLookup& env = process_env, const std::string& cwd = "");

// Creates the directory and its parents; new directories get mode 0700.
Status create_data_dir(const std::string& dir);

// Lexically absolute: joined to `cwd` (or the process's current directory) when relative,
// "." and ".." components resolved without touching the file system.
std::string make_absolute(const std::string& path, const std::string& cwd = "");

// Test mode: isolated automated runs, on when ORMELA_TEST_ROOT is set.

// The three canonical directories of an isolated test run.
struct TestPaths {
    std::string library_dir;  // ORMELA_LIB_DIR, the data directory
    std::string test_root;    // ORMELA_TEST_ROOT
    std::string media_root;   // ORMELA_TEST_MEDIA_ROOT
};

// The directory every test root must lie in: "target" in the source checkout the
// program was built from, fixed at build time. Test mode only works on that machine.
std::string repository_target_dir();

// The canonical (links resolved, absolute) path of an existing directory, or
// "{label} must be an existing directory: {os error}" / "{label} must be a directory".
Result<std::string> require_existing_dir(std::string_view label, const std::string& path);

struct StartLocation {
    std::string data_dir;
    std::optional<TestPaths> test_paths;  // present in test mode
};

struct StartRefusal {
    bool test_mode = false;
    std::string message;
};

// Test mode: every check in order, the first failure refuses the start; the data
// directory is then the canonical ORMELA_LIB_DIR. Otherwise choose_data_dir.
Result<StartLocation, StartRefusal> choose_start_location(const EnvLookup& env, const std::string& target_dir,
                                                          const std::string& cwd = "");

}  // namespace kestil::app
