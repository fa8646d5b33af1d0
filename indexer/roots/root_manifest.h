// The records of the roots file ("roots.json"): the list of library roots, each a path with a scan
// policy, and the decoding of the file's JSON text into them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestil::roots {

// The numbers are the in-memory and array-form order; the root table of library.db stores its own.
enum class RootPolicy : std::uint8_t { Once = 0, Always = 1, Excluded = 2 };

std::string_view root_policy_name(RootPolicy policy);

struct RootSetting {
    std::string path;  // as written: not normalised, not checked
    RootPolicy policy = RootPolicy::Once;
    bool operator==(const RootSetting&) const = default;
};

struct RootManifest {
    std::uint32_t version = 0;
    std::vector<RootSetting> roots;
    bool operator==(const RootManifest&) const = default;
};

// Decodes the whole text. Each record is an object (members in any order, unknown members skipped,
// a known member twice is an error, required members checked afterwards) or an array of its member
// values in order. Any failure returns no result, only the reader's message followed by
// " at line L column C". Neither the version value nor duplicate roots are checked here.
Result<RootManifest> decode_root_manifest(std::string_view text);

}  // namespace kestil::roots
