// A video's file state: what it reads from the file system, and that odd files are looked at, not read.
#include "indexer/video/video_file_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace kestil {
namespace {

// Compares video_file_state with what stat reports for the same file, then feeds it things that
// are not regular files. The state is a value: two reads are equal only if length, time and
// identity all are.
TEST(VideoFileState, ReadsLengthTimeAndIdentity) {
    testing::TempDir dir;
    const auto file = dir.file("clip.mp4");
    std::ofstream(file) << "twelve bytes";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    auto state = video_file_state(file);
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state->length, 12u);
    EXPECT_EQ(state->modified_ns,
              static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
    EXPECT_EQ(state->file_id, (FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}));

    // The extra byte makes the length 13, so the states differ even if both writes fall on the
    // same timestamp.
    std::ofstream(file, std::ios::app) << "!";
    EXPECT_NE(*video_file_state(file), *state);
}

TEST(VideoFileState, PipeAndLinkAreRefusedWithoutWaitingAndMissingFileIsTheSystemError) {
    testing::TempDir dir;
    // Opening a pipe for reading blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(dir.file("pipe.mp4").c_str(), 0600), 0);
    auto pipe = video_file_state(dir.file("pipe.mp4"));  // returns instead of waiting for a writer
    ASSERT_FALSE(pipe.ok());
    EXPECT_EQ(pipe.error(), "not a regular file: a FIFO");
    std::ofstream(dir.file("clip.mp4")) << "bytes";
    ASSERT_EQ(::symlink(dir.file("clip.mp4").c_str(), dir.file("link.mp4").c_str()), 0);
    // The target is a regular file, so the refusal shows that the link itself is examined and not
    // followed.
    auto link = video_file_state(dir.file("link.mp4"));
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error(), "not a regular file: a symbolic link");
    auto missing = video_file_state(dir.file("gone.mp4"));
    ASSERT_FALSE(missing.ok());
    // Error 2 is ENOENT.
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace kestil
