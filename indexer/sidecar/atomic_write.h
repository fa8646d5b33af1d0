// Replacing a file whole: the new bytes go to a temporary file in the same folder under a name no
// other writer uses, are flushed to disk, and the temporary file is renamed over the target. On any
// failure the old file is left as it was and the temporary file is removed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestil::sidecar {

Status replace_file_atomically(const std::string& target, std::string_view bytes);

// The temporary name used for `target`: target + "." + process id + "-" + sequence + ".tmp".
std::string unique_temp_path(const std::string& target);

// Test seam: while alive, temporary files are named by `name_for(target)` instead, so a test can
// put something in the way.
class ScopedTempPathForTesting {
public:
    explicit ScopedTempPathForTesting(std::function<std::string(const std::string&)> name_for);
    ~ScopedTempPathForTesting();
    ScopedTempPathForTesting(const ScopedTempPathForTesting&) = delete;
    ScopedTempPathForTesting& operator=(const ScopedTempPathForTesting&) = delete;
};

}  // namespace kestil::sidecar
