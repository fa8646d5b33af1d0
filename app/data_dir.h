// Chooses and creates the data directory of the running application.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace kestil::app {

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

std::optional<std::string> process_env(const char* name);

// ORMELA_LIB_DIR when set (made absolute; an empty value is refused), else
// $XDG_DATA_HOME (default $HOME/.local/share) joined with "ormela-vesk" when that
// exists, else with "kestil". Touches nothing.
Result<std::string> choose_data_dir(const EnvLookup& env = process_env, const std::string& cwd = "");

// Creates the directory and its parents; new directories get mode 0700.
Status create_data_dir(const std::string& dir);

// Lexically absolute: joined to `cwd` (or the process's current directory) when relative,
// "." and ".." components resolved without touching the file system.
std::string make_absolute(const std::string& path, const std::string& cwd = "");

}  // namespace kestil::app
