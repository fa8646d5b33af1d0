// Where pip may fetch packages during a preparation. The environment sees the system's
// packages (it is made with --system-site-packages) and Debian's packages meet the
// worker's requirements, so pip is told to use no package index (PIP_NO_INDEX=1, and no
// version check against one) unless the user has named an index of their own: through
// PIP_INDEX_URL, PIP_EXTRA_INDEX_URL or PIP_NO_INDEX, or through "index-url",
// "extra-index-url" or "no-index" in one of pip's configuration files. Local wheel
// folders (find-links) keep working either way.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/child_environment.h"

namespace kestil::tags {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// pip's configuration files, in its own order: $XDG_CONFIG_DIRS (default /etc/xdg)/pip/pip.conf,
// /etc/pip.conf, ~/.pip/pip.conf, $XDG_CONFIG_HOME (default ~/.config)/pip/pip.conf, the
// environment's own pip.conf, and PIP_CONFIG_FILE.
std::vector<std::string> pip_config_files(const EnvLookup& env, const std::string& runtime_dir);

// True when an index is named by the environment or by one of the files (missing files
// and files that cannot be read name none).
bool user_configured_pip_index(const EnvLookup& env, const std::vector<std::string>& config_files);

// The keys of one configuration file's text that name an index, normalised
// ("index_url" → "index-url"), in order.
std::vector<std::string> pip_index_keys(const std::string& config_text);

// What every set-up step's environment changes: PYTHONUTF8=1, and the no-index settings
// unless the user has named an index.
std::vector<platform::EnvChange> setup_step_environment(const EnvLookup& env, const std::string& runtime_dir);

// The lookup of this process's environment.
EnvLookup process_env_lookup();

}  // namespace kestil::tags
