// Path keys: two paths name the same place when their keys are equal.
// On Linux names are byte-exact and case-sensitive, "/" is the only separator,
// and one trailing "/" is dropped except for the root itself.
#pragma once

#include <string>
#include <string_view>

namespace kestil {

std::string path_key(std::string_view path);

// Removes every trailing "/", but keeps the root "/" as it is.
std::string trim_path_separators(std::string_view path);

// Joins a directory and a name with exactly one "/" between them.
std::string join_path(std::string_view dir, std::string_view name);

// The parent directory ("/" for top-level entries, "" for a bare name) and the last component.
std::string parent_path(std::string_view path);
std::string file_name(std::string_view path);

// True when `path` is `root` or lies inside it (compares whole components).
bool path_is_within(std::string_view path, std::string_view root);

}  // namespace kestil
