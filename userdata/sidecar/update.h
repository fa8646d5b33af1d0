// The one read-modify-write procedure behind every sidecar writer: under the sidecar lock, read the
// folder's document (SidecarRewrite: the named files' entries built as JSON values, every other
// member kept as it is in the text, so members no writer handles survive), change those entries,
// then delete a sidecar left empty or replace it atomically, register the write with the echo
// registry and report the new modification time. A failure is written to the log with its reason.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "userdata/sidecar/error.h"

namespace kestil::sidecar {

enum class UpdateMode {
    // Entries that are not objects are skipped; emptied entries are dropped, and a sidecar whose
    // "files" ends empty (with at most two root members) is deleted.
    Patch,
    // An entry that is not an object fails the call; nothing is dropped or deleted.
    Record,
};

// Milliseconds since 1970 of the sidecar's modification time; none when the file is gone, its
// metadata cannot be read or its time lies before 1970.
using SidecarTime = std::optional<std::int64_t>;

// Applied to the entry (an object) of the i-th named file.
using EntryChange = std::function<void(std::size_t index, nlohmann::json& entry)>;

SidecarResult<SidecarTime> update_folder_sidecar(const std::string& folder, UpdateMode mode,
                                                 const std::vector<std::string>& file_names,
                                                 const EntryChange& change);

SidecarTime sidecar_mtime_ms(const std::string& folder);

}  // namespace kestil::sidecar
