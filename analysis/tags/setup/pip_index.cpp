// The package-index policy of the set-up steps.
#include "analysis/tags/setup/pip_index.h"

#include <cstdlib>

#include "analysis/tags/tag_files.h"
#include "common/path_key.h"

namespace kestil::tags {

namespace {

// Decides whether pip may use a package index in a set-up step and expresses that as environment
// changes. setup_step_environment gets the file paths from pip_config_files and asks
// user_configured_pip_index, which looks at the variables first and then runs each readable file's
// text through pip_index_keys. These two lists name the same three settings, once as variables and
// once as file keys, so a change to one belongs in the other. The environment is read through the
// EnvLookup passed in; process_env_lookup gives the real one.
constexpr const char* kIndexVariables[] = {"PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL", "PIP_NO_INDEX"};
constexpr const char* kIndexKeys[] = {"index-url", "extra-index-url", "no-index"};

std::string trimmed(const std::string& s) {
    // The carriage return is trimmed too, so files with CRLF line ends give the same keys.
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    const auto end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

std::string normalised_key(std::string key) {
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '_') c = '-';
    }
    return key;
}

}  // namespace

std::vector<std::string> pip_config_files(const EnvLookup& env, const std::string& runtime_dir) {
    std::vector<std::string> files;
    const auto config_dirs = env("XDG_CONFIG_DIRS");
    std::string dirs = config_dirs && !config_dirs->empty() ? *config_dirs : "/etc/xdg";
    std::size_t start = 0;
    // Empty parts are skipped: "/a::/b" adds only the files under /a and /b. After the last part
    // start is one past the size, which ends the loop.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (end > start) files.push_back(join_path(join_path(dirs.substr(start, end - start), "pip"), "pip.conf"));
        start = end + 1;
    }
    files.push_back("/etc/pip.conf");
    const auto home = env("HOME");
    if (home && !home->empty()) files.push_back(join_path(*home, ".pip/pip.conf"));
    const auto config_home = env("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME replaces ~/.config and does not add to it, so at most one of the two files
    // is listed.
    if (config_home && !config_home->empty()) {
        files.push_back(join_path(*config_home, "pip/pip.conf"));
    } else if (home && !home->empty()) {
        files.push_back(join_path(*home, ".config/pip/pip.conf"));
    }
    files.push_back(join_path(runtime_dir, "pip.conf"));
    if (const auto named = env("PIP_CONFIG_FILE"); named && !named->empty()) files.push_back(*named);
    return files;
}

std::vector<std::string> pip_index_keys(const std::string& config_text) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < config_text.size()) {
        std::size_t end = config_text.find('\n', start);
        if (end == std::string::npos) end = config_text.size();
        const std::string line = trimmed(config_text.substr(start, end - start));
        start = end + 1;
        // Section headings are skipped without being remembered, so a key counts in whichever
        // section it stands.
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        // The first separator ends the key, so a colon inside the address that follows stays in
        // the value.
        const std::size_t sep = line.find_first_of("=:");
        if (sep == std::string::npos) continue;
        const std::string key = normalised_key(trimmed(line.substr(0, sep)));
        for (const char* k : kIndexKeys)
            if (key == k) found.push_back(key);
    }
    return found;
}

bool user_configured_pip_index(const EnvLookup& env, const std::vector<std::string>& config_files) {
    // Being set is enough here, even to an empty value, whereas pip_config_files treats an empty
    // variable as unset.
    for (const char* name : kIndexVariables)
        if (env(name)) return true;
    for (const auto& file : config_files) {
        auto text = read_setup_text_or_none(file);
        if (text && !pip_index_keys(*text).empty()) return true;
    }
    return false;
}

std::vector<platform::EnvChange> setup_step_environment(const EnvLookup& env, const std::string& runtime_dir) {
    std::vector<platform::EnvChange> changes = {{"PYTHONUTF8", "1"}};
    // When the user has named an index, neither setting is added, and pip keeps following the
    // user's own configuration.
    if (!user_configured_pip_index(env, pip_config_files(env, runtime_dir))) {
        changes.push_back({"PIP_NO_INDEX", "1"});
        changes.push_back({"PIP_DISABLE_PIP_VERSION_CHECK", "1"});
    }
    return changes;
}

EnvLookup process_env_lookup() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        // The value is copied because the pointer from getenv may not outlast a later change to
        // the environment.
        return std::string(value);
    };
}

}  // namespace kestil::tags
