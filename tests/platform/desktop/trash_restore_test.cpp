// Taking a just-trashed file back out of the Trash: only the very file, never over a file that
// took its old name.
#include "platform/desktop/trash/trash_restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/trash_home.h"

namespace kestil::platform {
namespace {

namespace fs = std::filesystem;

// Device and inode number together tell one file from another whatever its path, so the tests can
// recognise a moved file. lstat reads a symlink itself instead of its target.
RecycleTargetIdentity identity_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Each test starts after a real move to the Trash: the old path is free, and id still names the
// inode now lying at trashed.trash_path.
class TrashRestore : public ::testing::Test {
protected:
    void SetUp() override {
        file = home.home() + "/photos/a.jpg";
        fs::create_directories(home.home() + "/photos");
        std::ofstream(file) << "picture";
        // Read before the move, while the path still leads to the file.
        id = identity_of(file);
        auto moved = recycle_bin_delete(file, id, home.seams());
        // A fatal failure in SetUp skips the test body, so no test works with an empty trashed.
        ASSERT_TRUE(moved.ok()) << moved.error().message;
        trashed = *moved;
    }
    kestil::testing::TrashHome home;
    std::string file;
    RecycleTargetIdentity id;
    TrashedFile trashed;
};

TEST_F(TrashRestore, TheFileGoesBackAndItsRecordGoes) {
    ASSERT_TRUE(restore_from_trash(trashed, file, id).ok());
    // The same inode is back at the old name, so a copy would fail here.
    EXPECT_EQ(identity_of(file), id);
    EXPECT_FALSE(fs::exists(trashed.trash_path));
    EXPECT_FALSE(fs::exists(trashed.info_path));
}

TEST_F(TrashRestore, ANewFileAtTheOldNameIsNeverReplaced) {
    // SetUp left this name free, so the stream creates a new inode.
    std::ofstream(file) << "newer";
    auto r = restore_from_trash(trashed, file, id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().reason, TrashFailure::move_failed);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "newer");
    EXPECT_EQ(identity_of(trashed.trash_path), id) << "still in the Trash, with its record";
    EXPECT_TRUE(fs::exists(trashed.info_path));
}

TEST_F(TrashRestore, AnotherFileInTheTrashEntryIsNotTakenOut) {
    // The trashed file lives on under another name, so its inode number cannot be reused.
    fs::rename(trashed.trash_path, home.home() + "/kept.jpg");
    std::ofstream(trashed.trash_path) << "someone else's";
    auto r = restore_from_trash(trashed, file, id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().reason, TrashFailure::not_a_file);
    // The refusal also leaves nothing at the old name.
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace kestil::platform
