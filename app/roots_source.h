// The registered roots as the shell's commands and the test-mode check read them.
// The scanning subsystem owns the roots (roots.json merged with the `root` table); it
// supplies its loader through AppState. The stand-in here reads the table alone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/dispatch/enum_words.h"
#include "common/result.h"
#include "library/db.h"

namespace kestil::app {

struct RootSetting {
    std::string path;
    RootPolicy policy = RootPolicy::Always;
};

// The error is a display text.
using RootsLoader = std::function<Result<std::vector<RootSetting>>(const db::DataPaths&)>;

// Rows of the `root` table (policy column: 0 excluded, 1 once, anything else always),
// sorted by path bytes.
Result<std::vector<RootSetting>> load_roots_from_table(const db::DataPaths& paths);

}  // namespace kestil::app
