// Writing the current automatic-tag snapshots of some media into their folders' sidecars.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/db.h"
#include "userdata/sidecar/records.h"

namespace kestil::sidecar {

// The auto-tag store's answer for one media: its complete, current snapshot, none, or an error.
// The store provides the real lookup; the sidecar code only needs this much of it.
using AutoTagSnapshotLookup =
    std::function<Result<std::optional<AutoTagSnapshot>>(db::Connection& library, std::int64_t media_id)>;

// Opens library.db, gathers each media's snapshot (skipping media without one or without a row),
// groups them by folder in id order, and writes one sidecar per folder. Returns the folders whose
// sidecar could not be written, sorted by bytes; an error when the database or a lookup fails, in
// which case no sidecar has been written.
Result<std::vector<std::string>> persist_auto_tags_to_sidecar(const DataPaths& paths,
                                                              const std::vector<std::int64_t>& media_ids,
                                                              const AutoTagSnapshotLookup& lookup);

}  // namespace kestil::sidecar
