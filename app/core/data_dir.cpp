// Choosing the data directory: normal start, and the checked test mode.
#include "app/core/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/is_directory.h"
#include "common/path_key.h"
#include "platform/os_error.h"

namespace kestil::app {

// Decides where the application keeps its data, either from the normal environment settings or,
// when ORMELA_TEST_ROOT is set, from directories that must pass a chain of checks.
// choose_start_location picks the branch: the normal one yields a lexically cleaned path that need
// not exist yet, the test one canonical paths that must exist. Choosing creates nothing;
// create_data_dir makes the directory as a separate step.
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
    while (i <= joined.size()) {
        auto j = joined.find('/', i);
        if (j == std::string::npos) j = joined.size();
        std::string part = joined.substr(i, j - i);
        if (part == "..") {
            // At the root there is nothing to pop, so /../a becomes /a; likewise /a/./b/../c/
            // gives /a/c.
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
    // A relative XDG_DATA_HOME is ignored and HOME is tried instead.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else if (auto home = env("HOME"); home && !home->empty()) {
        base = join_path(*home, ".local/share");
    } else {
        return err("cannot choose a data directory: neither XDG_DATA_HOME nor HOME is set");
    }
    std::string legacy = join_path(base, "ormela-vesk");
    struct stat st{};
    // errno is read only after a failed stat. Any failure but ENOENT, such as EACCES, still picks
    // the legacy directory, so a library that cannot be examined is not passed over for a new one.
    if (::stat(legacy.c_str(), &st) == 0 || errno != ENOENT) return make_absolute(legacy, cwd);
    return make_absolute(join_path(base, "kestil"), cwd);
}

Status create_data_dir(const std::string& dir) {
    std::string path;
    std::size_t i = 0;
    while (i < dir.size()) {
        // Searching from i + 1 steps over the slash at i, so /a/b yields /a and then /a/b, parents
        // first.
        auto j = dir.find('/', i + 1);
        if (j == std::string::npos) j = dir.size();
        path = dir.substr(0, j);
        i = j;
        if (path.empty() || path == "/") continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return err("cannot create " + path + ": " + std::strerror(errno) + " (os error " + std::to_string(errno) + ")");
    }
    // EEXIST also covers a plain file of that name, which only this check catches at the last
    // component.
    if (!is_directory(dir)) return err(dir + " is not a directory");
    return {};
}

std::string repository_target_dir() {
#ifdef KESTIL_REPO_TARGET_DIR
    return KESTIL_REPO_TARGET_DIR;
#else
    // The empty path makes require_existing_dir report ENOENT, so test mode is refused in such a
    // build.
    return {};
#endif
}

Result<std::string> require_existing_dir(std::string_view label, const std::string& path) {
    // With a null buffer realpath allocates the result, which must be freed; an empty path skips
    // the call and counts as ENOENT.
    char* resolved = path.empty() ? nullptr : ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        int e = path.empty() ? ENOENT : errno;
        return err(std::string(label) + " must be an existing directory: " + platform::os_error_text(e));
    }
    std::string canonical(resolved);
    std::free(resolved);
    if (!is_directory(canonical)) return err(std::string(label) + " must be a directory");
    return canonical;
}

namespace {

Result<StartLocation, StartRefusal> refuse_test(std::string message) {
    return err(StartRefusal{true, std::move(message)});
}

Result<StartLocation, StartRefusal> choose_test_location(const EnvLookup& env, const std::string& target_dir) {
    auto lib = env("ORMELA_LIB_DIR");
    if (!lib) return refuse_test("ORMELA_LIB_DIR is required when ORMELA_TEST_ROOT is set");
    auto media = env("ORMELA_TEST_MEDIA_ROOT");
    if (!media) return refuse_test("ORMELA_TEST_MEDIA_ROOT is required in test mode");
    auto target = require_existing_dir("repository target", target_dir);
    if (!target) return refuse_test(target.error());
    auto root = require_existing_dir("test root", env("ORMELA_TEST_ROOT").value_or(""));
    if (!root) return refuse_test(root.error());
    // Both paths are canonical here, so a symbolic link inside the target that leads elsewhere
    // fails the test.
    if (!path_is_within(*root, *target)) return refuse_test("ORMELA_TEST_ROOT must be inside the repository target directory");
    auto library = require_existing_dir("test library", *lib);
    if (!library) return refuse_test(library.error());
    if (*library == *root || !path_is_within(*library, *root))
        return refuse_test("ORMELA_LIB_DIR must be a child of ORMELA_TEST_ROOT");
    auto media_root = require_existing_dir("test media root", *media);
    if (!media_root) return refuse_test(media_root.error());
    return StartLocation{*library, TestPaths{*library, *root, *media_root}};
}

}  // namespace

Result<StartLocation, StartRefusal> choose_start_location(const EnvLookup& env, const std::string& target_dir,
                                                          const std::string& cwd) {
    // Only presence counts: an empty ORMELA_TEST_ROOT still selects test mode, where the start is
    // refused instead of falling back to the normal data directory.
    if (env("ORMELA_TEST_ROOT")) return choose_test_location(env, target_dir);
    auto dir = choose_data_dir(env, cwd);
    if (!dir) return err(StartRefusal{false, std::move(dir).error()});
    return StartLocation{std::move(dir).value(), std::nullopt};
}

}  // namespace kestil::app
