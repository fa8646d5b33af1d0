// Folder swaps and tree removal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fs/tree_ops.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

namespace kestil::platform {
namespace {

namespace fs = std::filesystem;

// These tests run the folder operations on real trees in a temporary folder and check the disk
// afterwards. A small marker file in each folder shows which content ended up under which name,
// and the failing calls show that a missing or occupied path is refused.
TEST(TreeOps, ExchangeSwapsTwoFoldersAndRenameNeverReplaces) {
    testing::TempDir dir;
    fs::create_directories(dir.file("a"));
    fs::create_directories(dir.file("b"));
    std::ofstream(dir.file("a/which")) << "a";
    std::ofstream(dir.file("b/which")) << "b";
    ASSERT_TRUE(exchange_paths(dir.file("a"), dir.file("b")).ok());
    EXPECT_EQ(testing::read_text(dir.file("a/which")), "b");
    EXPECT_EQ(testing::read_text(dir.file("b/which")), "a");
    EXPECT_FALSE(exchange_paths(dir.file("a"), dir.file("missing")).ok());
    // "b" exists, so the rename is refused; "c" does not, so the next one succeeds.
    EXPECT_FALSE(rename_no_replace(dir.file("a"), dir.file("b")).ok());
    ASSERT_TRUE(rename_no_replace(dir.file("a"), dir.file("c")).ok());
    EXPECT_TRUE(fs::exists(dir.file("c/which")));
}

TEST(TreeOps, RemoveTreeRemovesLinksWithoutFollowingThem) {
    testing::TempDir dir;
    fs::create_directories(dir.file("keep"));
    std::ofstream(dir.file("keep/precious")) << "x";
    fs::create_directories(dir.file("tree/a/b"));
    std::ofstream(dir.file("tree/a/b/f")) << "y";
    // The link sits inside the tree but leads to "keep" outside it. A removal that went through
    // the link would delete keep/precious.
    fs::create_directory_symlink(dir.file("keep"), dir.file("tree/a/link"));
    ASSERT_TRUE(remove_tree(dir.file("tree")).ok());
    EXPECT_FALSE(fs::exists(dir.file("tree")));
    EXPECT_TRUE(fs::exists(dir.file("keep/precious")));
    EXPECT_TRUE(remove_tree(dir.file("tree")).ok());  // already gone
}

TEST(TreeOps, AvailableBytesAndWritableFolders) {
    testing::TempDir dir;
    auto free = available_bytes(dir.path());
    ASSERT_TRUE(free.ok());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(available_bytes(dir.file("missing")).ok());
    EXPECT_TRUE(can_write_dir(dir.path()));
    // A missing folder gives a plain false, whereas available_bytes reports it as an error.
    EXPECT_FALSE(can_write_dir(dir.file("missing")));
}

}  // namespace
}  // namespace kestil::platform
