// A child's environment from ours.
#include "platform/process/child_environment.h"

// Builds a child's environment in two steps: the process's own variables are copied and edited as
// strings, then exposed as a pointer array that is valid only while those strings stay unchanged.
extern char** environ;

namespace kestil::platform {

namespace {

bool has_name(const std::string& entry, const std::string& name) {
    // The '=' check keeps PATH from matching "PATHEXT=x".
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

std::vector<std::string> environment_with(const std::vector<EnvChange>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& change : changes) {
        // Erasing before adding leaves one entry per changed name, so the last change to a name
        // wins.
        std::erase_if(env, [&](const std::string& entry) { return has_name(entry, change.name); });
        if (change.value) env.push_back(change.name + "=" + *change.value);
    }
    return env;
}

std::vector<char*> environment_pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace kestil::platform
