// Full paths of names from their parent references. A parent must be the record its reference
// names (same sequence number), in use, a folder and a base record; the chain ends at the root
// folder, record 5. Chains that loop (found with Brent's method) or grow past 32,767 UTF-16
// units do not resolve. Folder paths, and chains that failed, are cached by reference, so each
// folder is looked at once per walk.
//
// Paths are in the volume's own form: "/" is the root folder, "/Photos/a.jpg" a file in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "indexer/fast_index/record_table.h"

namespace kestil::fast_index {

inline constexpr std::uint32_t kMaxPathUnits = 32767;

class PathResolver {
public:
    explicit PathResolver(RecordTable& table) : t_(table) {}

    // The path of `name` (of `units` UTF-16 units) in the folder that `parent_reference` names.
    std::optional<std::string> resolve(std::uint64_t parent_reference, std::string_view name, std::uint32_t units);

private:
    struct Folder {
        std::string path;
        std::uint32_t units = 0;  // UTF-16 units of the path below the root, separators included
    };
    // The folder's path, or none; cached.
    const Folder* folder(std::uint64_t reference);
    // The name a folder is known by: its first Win32 name, else its first name.
    std::optional<NameEntry> folder_name(std::uint64_t reference);

    RecordTable& t_;
    std::unordered_map<std::uint64_t, std::optional<Folder>> cache_;
    // Names of one folder mostly follow each other in record order: the last answer is kept.
    std::uint64_t last_reference_ = 0;
    const Folder* last_folder_ = nullptr;
    std::vector<NameEntry> names_;
};

}  // namespace kestil::fast_index
