// The registered roots as the shell's commands and the test-mode check read them: the root
// store's list (roots.json merged with the `root` table), through a loader that tests replace.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "indexer/roots/roots_entry.h"
#include "library/db.h"

namespace kestil::app {

using RootPolicy = roots::RootPolicy;
using RootSetting = roots::RootSetting;

// The error is a display text.
using RootsLoader = std::function<Result<std::vector<RootSetting>>(const DataPaths&)>;

}  // namespace kestil::app
