// Governing policy, canonical paths and the topmost-directory set.
#include "indexer/roots/root_paths.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/path_key.h"
#include "common/utf8.h"
#include "platform/os_error.h"

namespace kestil::roots {

namespace {

// Root marker plus the non-empty, non-"." components.
struct Components {
    // Kept apart from the parts because splitting drops the slashes: "/p" and "p" both have the
    // single part "p".
    bool absolute = false;
    std::vector<std::string> parts;
};

// Splits without resolving: "/a//b/./" gives a, b, while ".." stays a part like any other name.
Components components_of(std::string_view path) {
    Components out;
    out.absolute = !path.empty() && path.front() == '/';
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(i, end - i);
        if (!part.empty() && part != ".") out.parts.emplace_back(part);
        i = end + 1;
    }
    return out;
}

// Compares whole components, so "/p" is a prefix of "/p/x" but not of "/p-x". Equal paths count as
// prefixes, and "/" is a prefix of every absolute path. The size check also keeps std::equal from
// reading past the end of `of`.
bool is_component_prefix(const Components& prefix, const Components& of) {
    if (prefix.absolute != of.absolute || prefix.parts.size() > of.parts.size()) return false;
    return std::equal(prefix.parts.begin(), prefix.parts.end(), of.parts.begin());
}

Result<std::string> current_directory() {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            // Cuts the buffer at the terminating NUL that getcwd wrote; the rest is padding.
            buf.resize(std::char_traits<char>::length(buf.c_str()));
            return buf;
        }
        // ERANGE means the buffer was too small, so it is doubled and tried again; any other error
        // is final.
        if (errno != ERANGE) return err("cannot read the current directory: " + platform::os_error_text(errno));
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

std::int64_t policy_column_value(RootPolicy p) {
    switch (p) {
        case RootPolicy::Once: return 1;
        case RootPolicy::Always: return 2;
        case RootPolicy::Excluded: return 0;
    }
    // Reached only by a value outside the enumerators, and agrees with policy_from_column, which
    // reads 2 as always.
    return 2;
}

RootPolicy policy_from_column(std::int64_t value) {
    if (value == 0) return RootPolicy::Excluded;
    if (value == 1) return RootPolicy::Once;
    return RootPolicy::Always;
}

// The result points into `roots` and is valid only while that vector is unchanged.
const RootSetting* governing_root(const std::vector<RootSetting>& roots, std::string_view path) {
    const RootSetting* best = nullptr;
    std::size_t best_depth = 0;
    for (const auto& root : roots) {
        if (!path_is_within(path, root.path)) continue;
        // Roots containing the same path are nested in one another, so for canonical text the
        // longer one is deeper: for "/p/x/y", "/p/x" (4 bytes) beats "/p" (2 bytes).
        const std::size_t depth = root.path.size();
        if (!best || depth >= best_depth) {
            best = &root;
            best_depth = depth;
        }
    }
    return best;
}

std::uint8_t policy_for_path(const std::vector<RootSetting>& roots, std::string_view path) {
    const RootSetting* root = governing_root(roots, path);
    return root ? policy_code(root->policy) : kNoRoot;
}

Result<std::string> canonical_path(std::string_view path) {
    if (path.empty()) return err("cannot make an empty path absolute");
    if (path.find('\0') != std::string_view::npos) return err("path contains a NUL character");
    if (!is_valid_utf8(path)) return err("path is not valid UTF-8");

    std::string absolute;
    if (path.front() != '/') {
        auto cwd = current_directory();
        if (!cwd) return cwd;
        absolute = join_path(*cwd, path);
    } else {
        absolute = std::string(path);
    }

    // These are views into `absolute`, which must stay unchanged until `out` is built.
    // "/a/../b//c/." pushes a, pops it, then keeps b and c, giving "/b/c".
    std::vector<std::string_view> kept;
    std::string_view rest = absolute;
    while (!rest.empty()) {
        std::size_t end = rest.find('/');
        std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();  // ".." of "/" is "/"
            continue;
        }
        kept.push_back(part);
    }
    if (kept.empty()) return std::string("/");
    std::string out;
    for (auto part : kept) {
        out.push_back('/');
        out.append(part);
    }
    return out;
}

void sort_roots(std::vector<RootSetting>& roots) {
    // Stability matters for equal paths: they keep their order, so governing_root still picks the
    // same one of them after sorting.
    std::stable_sort(roots.begin(), roots.end(), [](const RootSetting& a, const RootSetting& b) {
        return a.path < b.path;
    });
}

bool PathComponentLess::operator()(std::string_view a, std::string_view b) const {
    const Components ca = components_of(a), cb = components_of(b);
    if (ca.absolute != cb.absolute) return !ca.absolute;  // relative paths first, as "" < "/"
    if (std::lexicographical_compare(ca.parts.begin(), ca.parts.end(), cb.parts.begin(), cb.parts.end()))
        return true;
    if (std::lexicographical_compare(cb.parts.begin(), cb.parts.end(), ca.parts.begin(), ca.parts.end()))
        return false;
    // Without this, a PathSet would treat "/p" and "/p/" as equal and drop one of them.
    return a < b;  // same components spelled differently stay distinct members
}

// One pass is enough because the set's order puts a folder before everything below it. From "/p",
// "/p/x", "/p-x" it keeps "/p" and "/p-x". A second spelling of a kept path, such as "/p/", is
// dropped too.
std::vector<std::string> collapse_nested_paths(PathSet paths) {
    std::vector<std::string> kept;
    std::vector<Components> kept_components;
    for (auto node = paths.begin(); node != paths.end();) {
        // Extracting the node allows its string to be moved out, as set elements are const in
        // place. The iterator must step on first, since it cannot continue from an extracted node.
        auto handle = paths.extract(node++);
        Components c = components_of(handle.value());
        bool nested = std::any_of(kept_components.begin(), kept_components.end(),
                                  [&](const Components& k) { return is_component_prefix(k, c); });
        if (nested) continue;
        kept.push_back(std::move(handle.value()));
        kept_components.push_back(std::move(c));
    }
    return kept;
}

}  // namespace kestil::roots
