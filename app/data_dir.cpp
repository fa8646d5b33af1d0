/*
 * Picks the data directory from environment values and creates it on disk. choose_data_dir reads
 * the variables through the lookup it is given and passes its choice through make_absolute, which
 * works on the text alone. create_data_dir is a separate step that makes the path one component at
 * a time.
 */
#include "app/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/path_key.h"

namespace kestil::app {

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string make_absolute(const std::string& path, const std::string& cwd) {
    std::string base = cwd;
    if (path.empty() || path.front() != '/') {
        if (base.empty()) {
            std::vector<char> buf(4096);
            if (getcwd(buf.data(), buf.size())) base = buf.data();
        }
    }
    std::string joined = (!path.empty() && path.front() == '/') ? path : join_path(base, path);
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The bound includes the end, where an empty last part is simply skipped. "/a/./b/../c" leaves
    // the parts a and c, giving "/a/c".
    while (i <= joined.size()) {
        auto j = joined.find('/', i);
        if (j == std::string::npos) j = joined.size();
        std::string part = joined.substr(i, j - i);
        if (part == "..") {
            // A ".." at the root is dropped, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

Result<std::string> choose_data_dir(const EnvLookup& env, const std::string& cwd) {
    if (auto lib = env("ORMELA_LIB_DIR")) {
        if (lib->empty()) return err("ORMELA_LIB_DIR is set but empty; it must name the data directory");
        return make_absolute(*lib, cwd);
    }
    std::string base;
    // A relative XDG_DATA_HOME is ignored like an empty one, and HOME decides.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else if (auto home = env("HOME"); home && !home->empty()) {
        base = join_path(*home, ".local/share");
    } else {
        return err("cannot choose a data directory: neither XDG_DATA_HOME nor HOME is set");
    }
    std::string legacy = join_path(base, "ormela-vesk");
    struct stat st{};
    // Only ENOENT selects the new name. Another failure, such as a denied permission, keeps the
    // older directory, so data that cannot be examined is not passed over for an empty directory.
    if (::stat(legacy.c_str(), &st) == 0 || errno != ENOENT) return make_absolute(legacy, cwd);
    return make_absolute(join_path(base, "kestil"), cwd);
}

Status create_data_dir(const std::string& dir) {
    std::string path;
    std::size_t i = 0;
    while (i < dir.size()) {
        // Searching from i + 1 steps over the slash at i, so "/a/b" yields "/a" and then "/a/b".
        auto j = dir.find('/', i + 1);
        if (j == std::string::npos) j = dir.size();
        path = dir.substr(0, j);
        i = j;
        if (path.empty() || path == "/") continue;
        // EEXIST is the normal case for parents, but it also comes back for a plain file, hence
        // the directory check after the loop.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return err("cannot create " + path + ": " + std::strerror(errno) + " (os error " + std::to_string(errno) + ")");
    }
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err(dir + " is not a directory");
    return {};
}

}  // namespace kestil::app
