// The process environment, copied once into one record.
#include "app/core/environment.h"

#include <cstring>

// Copies the process environment into an immutable map once and answers lookups from that copy, so
// changes made to the environment after the first lookup stay unseen. Copies of the record share
// one map.
extern char** environ;

namespace kestil::app {

EnvironmentSettings EnvironmentSettings::from_process() {
    auto values = std::make_shared<std::map<std::string, std::string, std::less<>>>();
    for (char** e = environ; e && *e; ++e) {
        const char* entry = *e;
        // The split is at the first equals sign, so A=b=c gives the value b=c.
        const char* eq = std::strchr(entry, '=');
        if (!eq) continue;
        // The first of a repeated name wins, as getenv finds it.
        values->emplace(std::string(entry, static_cast<std::size_t>(eq - entry)), std::string(eq + 1));
    }
    EnvironmentSettings settings;
    settings.values_ = std::move(values);
    return settings;
}

std::optional<std::string> EnvironmentSettings::get(const char* name) const {
    auto it = values_->find(std::string_view(name));
    if (it == values_->end()) return std::nullopt;
    return it->second;
}

const char* EnvironmentSettings::text(const char* name) const {
    auto it = values_->find(std::string_view(name));
    return it == values_->end() ? nullptr : it->second.c_str();
}

const EnvironmentSettings& process_environment() {
    // Initialised at the first call, and by one thread even when several arrive together.
    static const EnvironmentSettings settings = EnvironmentSettings::from_process();
    return settings;
}

std::optional<std::string> process_env(const char* name) { return process_environment().get(name); }

}  // namespace kestil::app
