// The roots as the application wires them: the manifest (roots.json), the store that merges it
// with the root table, and the path rules of roots.
#pragma once

#include "indexer/roots/root_manifest.h"
#include "indexer/roots/root_paths.h"
#include "indexer/roots/root_store.h"
