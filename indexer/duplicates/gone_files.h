// Whether a library file that is not on disk is really gone, so that removing its row loses
// nothing. A drive that is not mounted leaves its mount point behind as an empty folder of the
// file system beneath; its files are not gone and their rows must stay.
//
// A file counts as gone only when
// - a registered root that holds its folder is an existing folder (the deepest such root),
// - the nearest existing folder on the way from the file's folder up to that root lies on the
//   root's device, and
// - the root still shows the library's file system: some library folder below it, or some
//   library file directly in it, still exists on the root's device.
// A root whose every library folder and file has disappeared cannot be told apart from an
// unmounted one, so its files do not count as gone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "indexer/roots/root_manifest.h"
#include "library/db.h"

namespace kestil::duplicates {

class GoneFileCheck {
public:
    explicit GoneFileCheck(DataPaths paths);

    // `folder` is the file's folder as the library stores it.
    bool counts_as_gone(const std::string& folder);

private:
    // The deepest registered root holding `folder` that is an existing folder, with its device.
    std::optional<std::pair<std::string, std::uint64_t>> governing_root(const std::string& folder);
    bool root_shows_library(const std::string& root, std::uint64_t device);

    DataPaths paths_;
    std::optional<std::vector<roots::RootSetting>> roots_;
    std::map<std::string, bool> shown_;  // per root, for the length of one command
};

}  // namespace kestil::duplicates
