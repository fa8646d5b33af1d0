// Path keys: two paths name the same place when their keys are equal. Names are byte-exact and
// case-sensitive, "/" is the only separator, and one trailing "/" is dropped except for the root
// "/" itself. Containment follows the keys: the root "/" contains every absolute path.
// Besides the keys, paths compared as paths: component by component, so "a//b", "a/./b" and
// "a/b/" name the same file (for names that must not depend on how a path was spelled).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestil {

std::string path_key(std::string_view path);

// Whether two paths have equal keys.
bool path_keys_equal(std::string_view a, std::string_view b);

// Removes every trailing "/", but keeps the root "/" as it is.
std::string trim_path_separators(std::string_view path);

// Joins a directory and a name with exactly one "/" between them.
std::string join_path(std::string_view dir, std::string_view name);

// The parent directory ("/" for top-level entries, "" for a bare name) and the last component.
std::string parent_path(std::string_view path);
std::string file_name(std::string_view path);

// One plain name, one path component: not empty, not "." or "..", and free of "/" and NUL. A
// backslash is an ordinary name byte.
bool is_plain_file_name(std::string_view name);

// True when the key of `path` is the key of `root` or lies inside it, whole components compared
// (/p2 is not within /p). The root "/" contains every absolute path; an empty root only "".
bool path_is_within(std::string_view path, std::string_view root);

// The non-empty components of `path`, without "." components; a "." that starts a
// relative path is kept, as it names the start point.
std::vector<std::string_view> path_components(std::string_view path);

// A text equal for two paths exactly when their components are equal (and both are
// absolute or both relative).
std::string path_compare_key(std::string_view path);

// Whether two paths name the same file by components.
bool same_path_components(std::string_view a, std::string_view b);

}  // namespace kestil
