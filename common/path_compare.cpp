// Component splitting for path comparison and the proxy name hash.
#include "common/path_compare.h"

namespace kestil {

// The views point into the text behind `path`, which must outlive them. Only a "." at offset 0 is
// kept: "./a/./b" gives ".", "a", "b", while "/./a" gives just "a".
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view c = path.substr(start, end - start);
        if (!c.empty() && !(c == "." && start != 0)) out.push_back(c);
        start = end + 1;
    }
    return out;
}

// Rebuilds the path from its components, so "/a//b/" becomes "/a/b". The leading "/" is put back
// by hand because the components don't carry it.
std::string path_compare_key(std::string_view path) {
    std::string key = (!path.empty() && path.front() == '/') ? "/" : "";
    bool first = true;
    for (auto c : path_components(path)) {
        if (!first) key.push_back('/');
        key.append(c);
        first = false;
    }
    return key;
}

bool same_path_components(std::string_view a, std::string_view b) {
    // "/a" and "a" both split into the single component "a", so the leading "/" has to be compared
    // separately.
    const bool absolute_a = !a.empty() && a.front() == '/';
    const bool absolute_b = !b.empty() && b.front() == '/';
    return absolute_a == absolute_b && path_components(a) == path_components(b);
}

}  // namespace kestil
