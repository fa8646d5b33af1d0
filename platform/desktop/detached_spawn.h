// Starting a helper program (such as xdg-open) that may outlive the request: it runs in a
// session of its own with its standard streams on /dev/null, and is reaped in the background.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/result.h"

namespace kestil::platform {

// Starts `program` (an absolute path) with `args` and waits at most `wait` for it to end. It fails
// when the program cannot be started or ends with a non-zero status within `wait`; still running
// after `wait` counts as success.
Status spawn_detached(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds wait);

}  // namespace kestil::platform
