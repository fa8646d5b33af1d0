// Whole-folder operations that an in-place program update needs: an atomic swap of two
// folders, a rename that never replaces, removal of a tree without following links,
// and the questions asked before starting (free bytes, may this user write here).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace kestil::platform {

// The names of the entries of the folder open as `dir_fd` ("." and ".." left out), read
// through a descriptor of its own so `dir_fd` keeps its position. Fails with the os error text.
Result<std::vector<std::string>> entry_names(int dir_fd);

// Swaps the two names in one step (both must exist on the same file system): nobody
// ever sees one of them missing.
Status exchange_paths(const std::string& a, const std::string& b);

// Fails when `to` exists.
Status rename_no_replace(const std::string& from, const std::string& to);

// Removes a file, a link or a folder with everything in it; links are removed, never
// followed. A missing path is success.
Status remove_tree(const std::string& path);

// Bytes that this user may still write on the file system holding `path`.
Result<std::uint64_t> available_bytes(const std::string& path);

// Whether this process may create, rename and remove entries in the folder `dir`.
bool can_write_dir(const std::string& dir);

}  // namespace kestil::platform
