// The installed program as a folder tree, and the steps that replace it: find the tree
// around the running executable, stage a verified release next to it, swap the two in
// one rename, and clear away what an earlier update left.
//
// Layout of a tree (what the install target and the release archive hold):
//   <root>/bin/kestil, <root>/share/applications/kestil.desktop,
//   <root>/share/icons/hicolor/scalable/apps/kestil.svg, and in release trees only the
//   marker <root>/share/kestil/release-version holding the version. A tree without the
//   marker (a package manager's, a shared prefix such as /usr/local) is never replaced.
// Staged and old trees sit beside the root as ".<name>.staging-*" and ".<name>.old-*".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestil::app::update {

inline constexpr const char* kReleaseMarker = "share/kestil/release-version";
inline constexpr std::uint64_t kSpaceMargin = 268435456;  // 256 MiB

struct InstallTree {
    std::string root;          // the tree that holds bin/
    std::string parent;        // the folder that holds the root
    std::string name;          // the root's own name
    std::string program_name;  // the executable's file name inside bin/
};

// The tree around `executable` (".../<root>/bin/<program>"). Fails with
// "Could not locate the installed app directory." when the path has no such parents,
// and with a refusal when the tree carries no release marker.
Result<InstallTree> locate_install_tree(const std::string& executable);

struct SpaceNeed {
    std::uint64_t app = 0;   // bytes needed on the installation's volume
    std::uint64_t temp = 0;  // always 0: nothing goes to a temporary folder
    bool enough = false;
};
// The unpacked tree plus the margin must fit into what the installation's volume has free.
SpaceNeed space_need(std::uint64_t unpacked_bytes, std::uint64_t available_on_app_volume);
std::string space_message(const SpaceNeed& need);

// Unpacks `package` into a new staging folder beside the root and checks that it is a
// complete tree of `version`; returns the staging folder. Nothing is left on failure.
Result<std::string> stage_release(const InstallTree& tree, std::string_view package, const std::string& version);

// True when `staged` still holds a complete tree of `version`.
bool staged_tree_complete(const InstallTree& tree, const std::string& staged, const std::string& version);

// Swaps the staged tree in; returns where the old tree now is (beside the root).
Result<std::string> swap_in(const InstallTree& tree, const std::string& staged);
// Puts the old tree back after a failed start of the new one.
Status swap_back(const InstallTree& tree, const std::string& old_tree);

// Removes the staged and old trees that earlier updates left beside the root; returns
// what could not be removed.
std::vector<std::string> remove_update_leftovers(const InstallTree& tree);

}  // namespace kestil::app::update
