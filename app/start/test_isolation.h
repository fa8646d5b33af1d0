// The test-mode check that a test library only refers to media inside the test
// media root: every registered root and every folder row must be an existing
// directory below it.
#pragma once

#include "app/core/data_dir.h"
#include "app/core/roots_source.h"
#include "common/result.h"
#include "library/db.h"

namespace kestil::app {

Status check_test_isolation(const TestPaths& test_paths, db::Connection& library, const DataPaths& paths,
                            const RootsLoader& load_roots);

}  // namespace kestil::app
