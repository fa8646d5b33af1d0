// Paths compared as paths: component by component, so "a//b", "a/./b" and "a/b/"
// name the same file. Names stay byte-exact and case-sensitive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestil {

// The non-empty components of `path`, without "." components; a "." that starts a
// relative path is kept, as it names the start point.
std::vector<std::string_view> path_components(std::string_view path);

// A text equal for two paths exactly when their components are equal (and both are
// absolute or both relative).
std::string path_compare_key(std::string_view path);

// Whether two paths name the same file by components.
bool same_path_components(std::string_view a, std::string_view b);

}  // namespace kestil
