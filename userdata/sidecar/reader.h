// Reading a folder's sidecar back: the plain annotations of each file, the face scans, the
// automatic-tag snapshots and the names marked as excluded from the library. Readers never change
// a sidecar. Each list follows the byte order of the file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "userdata/sidecar/error.h"
#include "userdata/sidecar/records.h"

namespace kestil::sidecar {

struct SidecarFileState {
    std::string file_name;
    std::uint8_t rating = 0;  // 0..5
    bool star = false;        // always rating > 0
    std::uint16_t rotate = 0;  // 0, 90, 180 or 270
    std::vector<std::string> tags;
    std::optional<std::string> edit;  // compact JSON text of the entry's edit object
    bool operator==(const SidecarFileState&) const = default;
};

using NamedFaceScans = std::vector<std::pair<std::string, FaceScan>>;
using NamedAutoTags = std::vector<std::pair<std::string, AutoTagSnapshot>>;
using ExcludedFiles = std::unordered_set<std::string>;

// Never fails: an unreadable, unparsable or oddly shaped sidecar gives no states, and a member of
// the wrong type counts as absent.
std::vector<SidecarFileState> read_sidecar_file_states(const std::string& folder);

// Missing or unreadable file: empty. Not JSON: "sidecar.corrupt_json". A bad record anywhere:
// "sidecar.invalid_face_data" with the decoding error as cause, and nothing is returned.
SidecarResult<NamedFaceScans> read_sidecar_face_scans(const std::string& folder);

// Like the face reader, but only a missing file is empty (other read failures are errors) and a bad
// record is "sidecar.invalid_auto_tag_data".
SidecarResult<NamedAutoTags> read_sidecar_auto_tags(const std::string& folder);

// Takes the sidecar lock for the read (caller must not hold it). Missing file: empty set. Names
// whose entry has "library_excluded" equal to true. "files" that is not an object is an error.
SidecarResult<ExcludedFiles> read_sidecar_excluded_files(const std::string& folder);

}  // namespace kestil::sidecar
