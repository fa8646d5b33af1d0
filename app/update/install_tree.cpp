// Staging, swapping and clearing installed trees.
#include "app/update/install_tree.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/update/release_version.h"
#include "common/path_key.h"
#include "platform/archive/tar_unpack.h"
#include "platform/fs/tree_ops.h"

namespace kestil::app::update {
namespace {

// Both prefixes carry the root's own name: a root called "kestil" gives ".kestil.staging-" and
// ".kestil.old-". remove_update_leftovers finds its work by these texts alone, so creating and
// clearing must keep using the same two functions.
std::string staging_prefix(const InstallTree& t) { return "." + t.name + ".staging-"; }
std::string old_prefix(const InstallTree& t) { return "." + t.name + ".old-"; }

// lstat does not follow a symbolic link, so a link is refused even when it leads to a regular
// file. With `executable` set, the owner's execute bit must be present as well.
bool is_regular(const std::string& path, bool executable) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return !executable || (st.st_mode & S_IXUSR) != 0;
}

// Nullopt means there is no regular file at the path, while an empty file gives an empty text.
// Trailing line ends and spaces are cut, so a marker holding "1.2.0" and a newline compares as
// "1.2.0".
std::optional<std::string> read_small_file(const std::string& path) {
    if (!is_regular(path, false)) return std::nullopt;
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Canonical texts are compared when both sides parse, so a marker "v1.2.0" matches "1.2.0", while
// "1.2.0+b1" does not. If either side does not parse, the raw texts must be identical.
bool same_version(const std::string& a, const std::string& b) {
    const auto va = parse_release_version(a), vb = parse_release_version(b);
    return va && vb ? va->text() == vb->text() : a == b;
}

std::string unique_suffix() {
    return std::to_string(::getpid()) + "-" +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

// For "/opt/kestil/bin/kestil" the steps give bin "/opt/kestil/bin", root "/opt/kestil" and parent
// "/opt".
Result<InstallTree> locate_install_tree(const std::string& executable) {
    const std::string bin = parent_path(executable);
    const std::string root = parent_path(bin);
    const std::string parent = parent_path(root);
    // The root needs a folder above it, because staging and old trees are created there.
    // "/bin/kestil" is refused here: its root would be "/".
    if (executable.empty() || executable.front() != '/' || bin == executable || root == bin || parent == root ||
        root == "/")
        return err("Could not locate the installed app directory.");
    InstallTree tree{root, parent, file_name(root), file_name(executable)};
    // The marker only has to be present as a regular file; its version is not compared with
    // anything at this point.
    if (file_name(bin) != "bin" || !read_small_file(join_path(root, kReleaseMarker)))
        return err(
            "This installation cannot update itself: it was not installed from a release archive. Update it the way "
            "it was installed.");
    return tree;
}

SpaceNeed space_need(std::uint64_t unpacked_bytes, std::uint64_t available_on_app_volume) {
    SpaceNeed need;
    // The sum stops at the largest value instead of wrapping to a small need that would pass. In
    // the usual case 104857600 unpacked bytes plus the margin of 268435456 ask for 373293056.
    need.app = unpacked_bytes > UINT64_MAX - kSpaceMargin ? UINT64_MAX : unpacked_bytes + kSpaceMargin;
    need.enough = available_on_app_volume >= need.app;
    return need;
}

std::string space_message(const SpaceNeed& need) {
    return "Not enough free space to apply the update (estimated need: " + std::to_string(need.app) +
           " bytes on the app volume and " + std::to_string(need.temp) + " bytes on the temporary volume).";
}

bool staged_tree_complete(const InstallTree& tree, const std::string& staged, const std::string& version) {
    if (!is_regular(join_path(staged, "bin/" + tree.program_name), true)) return false;
    const auto marker = read_small_file(join_path(staged, kReleaseMarker));
    return marker && same_version(*marker, version);
}

Result<std::string> stage_release(const InstallTree& tree, std::string_view package, const std::string& version) {
    // mkdtemp replaces the X's in this buffer, so the real folder name is known only after the
    // call. The folder is made in the root's parent so that swap_in can exchange two neighbouring
    // names instead of copying files.
    std::string templ = join_path(tree.parent, staging_prefix(tree) + "XXXXXX");
    if (!::mkdtemp(templ.data()))
        return err("The update could not be unpacked next to the installation: cannot create a folder in " + tree.parent);
    const std::string staged = templ;
    ::chmod(staged.c_str(), 0755);
    // From here on the staging folder exists, so each failure has to leave through this helper,
    // which removes it before returning the message.
    auto fail = [&](const std::string& message) -> Result<std::string> {
        (void)platform::remove_tree(staged);
        return err(message);
    };
    if (auto ok = archive::unpack_archive(package, staged); !ok)
        return fail("The update package cannot be unpacked: " + ok.error());
    // These are the conditions of staged_tree_complete, spelled out again so that each failure
    // gets its own message. A change to one place belongs in the other too.
    if (!is_regular(join_path(staged, "bin/" + tree.program_name), true))
        return fail("The update package does not hold a complete installation: bin/" + tree.program_name +
                    " is missing or not executable.");
    const auto marker = read_small_file(join_path(staged, kReleaseMarker));
    if (!marker || !same_version(*marker, version))
        return fail(std::string("The update package does not hold a complete installation: ") + kReleaseMarker +
                    " does not name version " + version + ".");
    return staged;
}

Result<std::string> swap_in(const InstallTree& tree, const std::string& staged) {
    // Once this succeeds the two names have traded contents: tree.root holds the new release and
    // `staged` the old tree.
    if (auto ok = platform::exchange_paths(staged, tree.root); !ok)
        return err("The update could not be put in place: " + ok.error());
    // The staging name now holds the old tree; give it the name the next start clears.
    const std::string old_tree = join_path(tree.parent, old_prefix(tree) + unique_suffix());
    // A failed rename does not fail the update, since the new tree is already in place. The old
    // tree then stays under its staging name, which swap_back can use and remove_update_leftovers
    // also matches.
    if (platform::rename_no_replace(staged, old_tree)) return old_tree;
    return staged;
}

Status swap_back(const InstallTree& tree, const std::string& old_tree) {
    // The same exchange in reverse: the release that failed to start ends up under the name
    // `old_tree`, where the next clearing finds it.
    if (auto ok = platform::exchange_paths(old_tree, tree.root); !ok)
        return err("The earlier version could not be put back: " + ok.error());
    return {};
}

// Every staging or old tree of this root goes, including one that swap_back might still need, so
// call it only when no update is in progress. A parent folder that cannot be opened gives an empty
// list.
std::vector<std::string> remove_update_leftovers(const InstallTree& tree) {
    std::vector<std::string> problems;
    DIR* dir = ::opendir(tree.parent.c_str());
    if (!dir) return problems;
    std::vector<std::string> names;
    // Names are collected first and removed after the listing is closed, because deleting entries
    // during readdir leaves it open which ones are still reported.
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(staging_prefix(tree), 0) == 0 || name.rfind(old_prefix(tree), 0) == 0) names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names)
        if (auto ok = platform::remove_tree(join_path(tree.parent, name)); !ok) problems.push_back(ok.error());
    return problems;
}

}  // namespace kestil::app::update
