// The directory walker on real trees: order, links, vanished directories and injected failures.
#include "platform/fs/dir_walker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/temp_dir.h"

namespace kestil::platform {
namespace {

namespace fs = std::filesystem;

// A small tree with files of different sizes, a link to a folder and a link to a file. The root is
// a subfolder of the temporary folder, so tests can put links and moved folders beside it, out of
// the walk's sight. dir must stay declared before root, whose initial value uses it.
struct Tree {
    testing::TempDir dir;
    std::string root = dir.path() + "/r";
    Tree() {
        fs::create_directories(root + "/a/deep");
        fs::create_directories(root + "/b");
        std::ofstream(root + "/top.jpg") << "x";
        std::ofstream(root + "/a/one.jpg") << "xyz";
        std::ofstream(root + "/a/deep/two.jpg") << "xy";
        fs::create_directory_symlink(root + "/a", root + "/link-to-a");
        fs::create_symlink(root + "/top.jpg", root + "/b/link.jpg");
    }
};

// For walks that must succeed. The map is keyed by path and would hide a second visit, so a test
// that cares about order or repeats passes a vector, which gets each call as it comes.
std::map<std::string, WalkEntry> walk_all(const std::string& root, std::vector<std::string>* order = nullptr,
                                          const WalkSeams& seams = {}, WalkOutcome* outcome = nullptr) {
    std::map<std::string, WalkEntry> seen;
    auto r = walk_directory_tree(
        root,
        [&](const WalkEntry& e) {
            seen[e.path] = e;
            if (order) order->push_back(e.path);
            return WalkAction::proceed;
        },
        seams);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error().text());
    if (r && outcome) *outcome = *r;
    return seen;
}

TEST(DirWalker, VisitsEachDirectoryBeforeItsContentsAndNeverEntersLinks) {
    Tree t;
    std::vector<std::string> order;
    auto seen = walk_all(t.root, &order);
    EXPECT_EQ(order.front(), t.root);
    // A path that was not visited gets the position past the end. That fails the check for a
    // folder but passes it for a file, and the at() calls below catch a missing file by throwing.
    auto pos = [&](const std::string& p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
    EXPECT_LT(pos(t.root + "/a"), pos(t.root + "/a/one.jpg"));
    EXPECT_LT(pos(t.root + "/a/deep"), pos(t.root + "/a/deep/two.jpg"));
    EXPECT_EQ(seen.at(t.root + "/link-to-a").stat.kind, EntryKind::symlink);
    EXPECT_EQ(seen.count(t.root + "/link-to-a/one.jpg"), 0u) << "a directory link was entered";
    EXPECT_EQ(seen.at(t.root + "/b/link.jpg").stat.kind, EntryKind::symlink);
    // The content "xyz" is 3 bytes.
    EXPECT_EQ(seen.at(t.root + "/a/one.jpg").stat.size, 3);
    // The root has depth 0, so a is 1, a/deep is 2 and the file in it is 3.
    EXPECT_EQ(seen.at(t.root + "/a/deep/two.jpg").depth, 3u);
    // The root, three entries directly in it besides b, two in a, one in a/deep, and b with its
    // link: both links count once, as entries of their own.
    EXPECT_EQ(seen.size(), 9u);
}

// Only the starting path may be a link. The reported paths keep the spelling the caller gave and
// do not switch to the resolved folder.
TEST(DirWalker, RootThatIsALinkIsFollowed) {
    Tree t;
    fs::create_directory_symlink(t.root, t.dir.path() + "/root-link");
    auto seen = walk_all(t.dir.path() + "/root-link");
    EXPECT_EQ(seen.count(t.dir.path() + "/root-link/a/one.jpg"), 1u);
}

TEST(DirWalker, SkippedSubtreeIsNotEntered) {
    Tree t;
    std::map<std::string, WalkEntry> seen;
    auto r = walk_directory_tree(t.root, [&](const WalkEntry& e) {
        // Recorded before the decision, so the test can see that a skipped folder is still
        // reported itself.
        seen[e.path] = e;
        return e.name() == "a" ? WalkAction::skip_subtree : WalkAction::proceed;
    });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(seen.count(t.root + "/a"), 1u);
    EXPECT_EQ(seen.count(t.root + "/a/one.jpg"), 0u);
}

// A folder that vanished is normal while files change, so ENOENT only leaves it unvisited. Other
// errors mean that something there could not be read, and they are reported with their number.
struct FaultCase {
    const char* name;
    int error;
    bool unreadable;  // reported as unreadable besides unvisited
};

class DirWalkerFault : public ::testing::TestWithParam<FaultCase> {};

// A directory below the root that cannot be entered is passed over; the walk sees the rest.
TEST_P(DirWalkerFault, DirectoryThatCannotBeEnteredIsPassedOver) {
    Tree t;
    WalkSeams seams;
    const std::string target = t.root + "/a";
    // The seam returns an errno value for a folder whose open should fail and 0 for the rest, so
    // no real permissions are needed and the test also works as root.
    seams.dir_open_fault = [&](const std::string& d) { return d == target ? GetParam().error : 0; };
    std::map<std::string, WalkEntry> seen;
    auto r = walk_directory_tree(
        t.root,
        [&](const WalkEntry& e) {
            seen[e.path] = e;
            return WalkAction::proceed;
        },
        seams);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Only the top of the lost part is listed: a/deep was never seen, so it cannot appear.
    EXPECT_EQ(r->unvisited_subtrees, std::vector<std::string>{target});
    EXPECT_EQ(seen.count(target), 1u) << "the directory itself is reported";
    EXPECT_EQ(seen.count(t.root + "/a/one.jpg"), 0u);
    EXPECT_EQ(seen.count(t.root + "/b"), 1u) << "the walk went on";
    if (GetParam().unreadable) {
        ASSERT_EQ(r->unreadable.size(), 1u);
        EXPECT_EQ(r->unreadable[0].path, target);
        EXPECT_EQ(r->unreadable[0].error, GetParam().error);
    } else {
        EXPECT_TRUE(r->unreadable.empty());
    }
}

// The last argument turns the name into the suffix of the test, so names may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DirWalkerFault,
                         ::testing::Values(FaultCase{"vanished", ENOENT, false}, FaultCase{"io", EIO, true},
                                           FaultCase{"denied", EACCES, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same error that is passed over further down ends the walk at the root, as there would be
// nothing left to report.
TEST(DirWalker, RootThatCannotBeOpenedFailsTheWalk) {
    Tree t;
    WalkSeams seams;
    seams.dir_open_fault = [&](const std::string& d) { return d == t.root ? EACCES : 0; };
    auto r = walk_directory_tree(t.root, [](const WalkEntry&) { return WalkAction::proceed; }, seams);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().path, t.root);
    EXPECT_EQ(r.error().error, EACCES);
}

TEST(DirWalker, DirectoryReplacedAfterListingIsNotEntered) {
    Tree t;
    bool swapped = false;
    std::map<std::string, WalkEntry> seen;
    auto r = walk_directory_tree(t.root, [&](const WalkEntry& e) {
        seen[e.path] = e;
        if (e.path == t.root + "/a" && !swapped) {
            // Between the listing and the open, "a" becomes another directory.
            fs::rename(t.root + "/a", t.dir.path() + "/moved");
            // The old folder still exists under its new name, so its inode number is taken and the
            // new folder at the same path can be told from the listed one.
            fs::create_directory(t.root + "/a");
            std::ofstream(t.root + "/a/intruder.jpg") << "x";
            swapped = true;
        }
        return WalkAction::proceed;
    });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(seen.count(t.root + "/a/intruder.jpg"), 0u);
    // The exchanged folder is reported as unvisited, so the caller knows that its contents are
    // unknown.
    EXPECT_EQ(r->unvisited_subtrees, std::vector<std::string>{t.root + "/a"});
}

TEST(DirWalker, SiblingsReplacedWhileTheWalkIsElsewhereAreNotEntered) {
    // Directories may be read ahead of the walk: one replaced after its listing, whenever that
    // was, is still never entered, and the others are walked whole.
    testing::TempDir dir;
    const std::string root = dir.path() + "/r";
    for (int i = 0; i < 40; ++i) {
        // Starting at 100 gives each folder a three-digit number, d100 to d139.
        const std::string d = root + "/d" + std::to_string(100 + i);
        fs::create_directories(d + "/sub");
        std::ofstream(d + "/f.jpg") << "x";
        std::ofstream(d + "/sub/g.jpg") << "x";
    }
    // Repeated because reading ahead depends on timing, and one round may not hit each order of
    // events.
    for (int round = 0; round < 20; ++round) {
        std::map<std::string, int> seen;
        std::vector<std::string> replaced;
        auto r = walk_directory_tree(root, [&](const WalkEntry& e) {
            ++seen[e.path];
            // Visiting each third directory replaces the next one when the walk has yet to reach it.
            if (e.depth == 1 && std::stoi(e.path.substr(root.size() + 2)) % 3 == 0) {
                const std::string next = root + "/d" + std::to_string(std::stoi(e.path.substr(root.size() + 2)) + 1);
                // Listing order is not fixed, so the next folder may have been visited already.
                // Replacing it then would prove nothing and would break the comparison below.
                if (fs::exists(next) && !seen.count(next)) {
                    // The old folder moves outside the root, under a name made of the round and a
                    // count, so the walk cannot meet it and no two clash.
                    fs::rename(next, dir.path() + "/old" + std::to_string(round) + "-" + std::to_string(replaced.size()));
                    fs::create_directory(next);
                    std::ofstream(next + "/intruder.jpg") << "x";
                    replaced.push_back(next);
                }
            }
            return WalkAction::proceed;
        });
        ASSERT_TRUE(r.ok());
        auto unvisited = r->unvisited_subtrees;
        std::sort(unvisited.begin(), unvisited.end());
        std::sort(replaced.begin(), replaced.end());
        // Exact in both directions: each replaced folder is reported, and no untouched one is
        // lost.
        EXPECT_EQ(unvisited, replaced);
        for (const auto& [path, times] : seen) {
            EXPECT_EQ(times, 1) << path;
            EXPECT_EQ(path.find("intruder"), std::string::npos) << path;
        }
        for (int i = 0; i < 40; ++i) {
            const std::string d = root + "/d" + std::to_string(100 + i);
            const bool was_replaced = std::find(replaced.begin(), replaced.end(), d) != replaced.end();
            EXPECT_EQ(seen.count(d + "/f.jpg"), was_replaced ? 0u : 1u) << d;
            EXPECT_EQ(seen.count(d + "/sub/g.jpg"), was_replaced ? 0u : 1u) << d;
        }
        // Restores the full tree, so the next round again starts with 40 complete folders.
        for (const auto& d : replaced) {
            fs::remove_all(d);
            fs::create_directories(d + "/sub");
            std::ofstream(d + "/f.jpg") << "x";
            std::ofstream(d + "/sub/g.jpg") << "x";
        }
    }
}

TEST(DirWalker, DeepTreesWalkPastTheOpenDescriptorLimit) {
    testing::TempDir dir;
    std::string p = dir.path() + "/r";
    // One chain of 25 nested folders below the root; keeping each parent open on the way down
    // would hold a descriptor per level.
    for (int i = 0; i < 25; ++i) p += "/d";
    fs::create_directories(p);
    std::ofstream(p + "/leaf.jpg") << "x";
    auto seen = walk_all(dir.path() + "/r");
    EXPECT_EQ(seen.count(p + "/leaf.jpg"), 1u);
}

// A dotfile counts as an entry, and a link to a folder is judged by the folder it leads to. A
// missing path or a regular file gives an error and not the answer "empty".
TEST(DirWalker, AFolderIsEmptyOnlyWithoutAnyEntry) {
    Tree t;
    fs::create_directory(t.root + "/empty");
    fs::create_directory(t.root + "/hidden");
    std::ofstream(t.root + "/hidden/.x") << "";
    EXPECT_TRUE(*directory_is_empty(t.root + "/empty"));
    EXPECT_FALSE(*directory_is_empty(t.root + "/hidden"));
    EXPECT_FALSE(*directory_is_empty(t.root + "/link-to-a"));
    EXPECT_FALSE(directory_is_empty(t.root + "/missing").ok());
    EXPECT_FALSE(directory_is_empty(t.root + "/top.jpg").ok());
}

// A real missing folder, without a seam: the error number from the system has to reach the caller.
TEST(DirWalker, MissingRootFails) {
    testing::TempDir dir;
    auto r = walk_directory_tree(dir.path() + "/none", [](const WalkEntry&) { return WalkAction::proceed; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().error, ENOENT);
}

}  // namespace
}  // namespace kestil::platform
