// The environment a child process starts with: ours, with a few variables set or removed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestil::platform {

// One change of the inherited environment: set to `value`, or removed when it is empty.
struct EnvChange {
    std::string name;
    std::optional<std::string> value;
};

// The environment of this process with `changes` applied, as NAME=VALUE texts.
std::vector<std::string> environment_with(const std::vector<EnvChange>& changes);

// The same as a null-terminated array for posix_spawn; it points into `texts`.
std::vector<char*> environment_pointers(std::vector<std::string>& texts);

}  // namespace kestil::platform
