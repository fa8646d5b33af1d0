// The helpers every scanning step uses over roots and folders: which root governs a path, the
// canonical text of a root, the order of a root list and the topmost directories of a set. Path
// keys and containment are common/path_key.h.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "indexer/roots/root_manifest.h"

namespace kestil::roots {

// The one-byte policy code of scanner messages and policy_for_path; kNoRoot when no root governs.
inline constexpr std::uint8_t kNoRoot = 255;
inline std::uint8_t policy_code(RootPolicy p) { return static_cast<std::uint8_t>(p); }

// The `policy` column of table `root`: once 1, always 2, excluded 0. Reading back, every value
// other than 0 and 1 is always (the column's default is 2).
std::int64_t policy_column_value(RootPolicy p);
RootPolicy policy_from_column(std::int64_t value);

// The deepest root that contains `path` (path_is_within; the later one wins a tie), or null.
const RootSetting* governing_root(const std::vector<RootSetting>& roots, std::string_view path);
// The code of that root's policy, or kNoRoot.
std::uint8_t policy_for_path(const std::vector<RootSetting>& roots, std::string_view path);

// The absolute, lexically normalised form of a path: relative paths are resolved against the
// current directory, "." and ".." and repeated "/" are folded, and no trailing "/" remains
// except for "/" itself. Links are not resolved and the path need not exist. Fails on an empty
// path ("cannot make an empty path absolute"), on a NUL byte and on text that is not UTF-8,
// since neither could be stored or compared faithfully.
Result<std::string> canonical_path(std::string_view path);

// Stable sort by the untrimmed keys compared byte for byte (a prefix sorts first).
void sort_roots(std::vector<RootSetting>& roots);

// Orders paths component by component, each component as bytes, so a folder sorts right before
// its subfolders ("/p" < "/p/x" < "/p-x").
struct PathComponentLess {
    bool operator()(std::string_view a, std::string_view b) const;
    using is_transparent = void;
};
using PathSet = std::set<std::string, PathComponentLess>;

// The paths of `paths`, in order, that lie below no earlier kept path.
std::vector<std::string> collapse_nested_paths(PathSet paths);

}  // namespace kestil::roots
