// Replacing a file whole: the new bytes go to a temporary file in the same folder under a name no
// other writer uses, are flushed to disk, and the temporary file is renamed over the target. On any
// failure the old file is left as it was and the temporary file is removed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestil::sidecar {

Status replace_file_atomically(const std::string& target, std::string_view bytes);

// The temporary name used for `target`: target + "." + process id + "-" + sequence + ".tmp".
std::string unique_temp_path(const std::string& target);

// Whether `name` has the form of a temporary name for a target named `target_name`; gives the id of
// the process that chose it.
std::optional<pid_t> temp_name_writer(std::string_view name, std::string_view target_name);

// A writer killed between creating its temporary file and renaming it leaves the file behind for
// good. These remove such leftovers, and only them: names of exactly that form, regular files (never
// a link, a folder or anything else), not being written by this process now, and not chosen by
// another process that is still running. They report nothing: a leftover that cannot be removed
// now is tried again the next time.
// `path` is one name found in a folder listing; `target` is the file whose folder is swept.
void remove_stale_temp_file(const std::string& path, std::string_view target_name);
void remove_stale_temp_files(const std::string& target);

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
