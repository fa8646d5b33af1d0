/*
 * Compares, splits and joins "/"-separated paths purely as text, without asking the file system.
 * There are two notions of equality. path_key drops one trailing "/" and serves the equality and
 * containment tests, while path_components also skips repeated "/" and inner "." and serves
 * path_compare_key and same_path_components. Neither resolves "..", which stays an ordinary
 * component.
 */
#include "common/path_key.h"

namespace kestil {

std::string path_key(std::string_view path) {
    // The size test keeps "/" from turning into an empty key.
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

bool path_keys_equal(std::string_view a, std::string_view b) { return path_key(a) == path_key(b); }

std::string trim_path_separators(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // An empty `dir` also gets a "/", so joining "" and "a" gives "/a". An empty name leaves the
    // result ending in "/".
    if (out.empty() || out.back() != '/') out.push_back('/');
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    out += name;
    return out;
}

std::string parent_path(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing separators are gone by now, so "/a/b/" is cut at the "/" before "b" and gives "/a".
    auto pos = path.rfind('/');
    if (pos == std::string_view::npos) return "";
    if (pos == 0) return "/";
    return std::string(path.substr(0, pos));
}

// Trims first, so "/a/b/" gives "b". The root "/" survives the trim and yields an empty name.
std::string file_name(std::string_view path) {
    std::string trimmed = trim_path_separators(path);
    auto pos = trimmed.rfind('/');
    if (pos == std::string::npos) return trimmed;
    return trimmed.substr(pos + 1);
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A NUL would end the name early wherever it is passed on as a C string.
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool path_is_within(std::string_view path, std::string_view root) {
    std::string p = path_key(path), r = path_key(root);
    if (p == r) return true;
    if (r.empty()) return false;
    // The root already ends in "/", so the boundary test below would look for a second "/" and
    // turn "/a" away.
    if (r == "/") return !p.empty() && p.front() == '/';
    // The size test comes first so that p[r.size()] is a real character. With root "/p", the path
    // "/p2" shares the prefix but has "2" where a "/" is needed.
    return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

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
    const bool absolute_a = !a.empty() && a.front() == '/';
    const bool absolute_b = !b.empty() && b.front() == '/';
    return absolute_a == absolute_b && path_components(a) == path_components(b);
}

}  // namespace kestil
