// Safe opens: only regular files are opened for reading, and a final path is never made up.
#include "platform/fs/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "tests/support/temp_dir.h"

namespace kestil::platform {
namespace {

namespace fs = std::filesystem;

// These tests pin what the open helpers accept: a regular file opens, while a link, a folder and a
// FIFO are each refused with an error naming their kind. Each test builds its files in its own
// temporary folder. Calls that might wait on a FIFO run on another thread, so the wait for them
// can be limited.
TEST(OpenRegularFile, OnlyRegularFilesOpenAndNothingBlocks) {
    testing::TempDir dir;
    std::ofstream(dir.file("file")) << "bytes";
    fs::create_symlink(dir.file("file"), dir.file("link"));
    fs::create_directory(dir.file("folder"));
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would wait here for a
    // writer.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        const char* refusal;  // empty: opens
    } cases[] = {{"file", ""}, {"link", "a symbolic link"}, {"folder", "a directory"}, {"fifo", "a FIFO"}};
    for (const auto& c : cases) {
        for (auto access : {FileAccess::read, FileAccess::locate}) {
            auto run = std::async(std::launch::async, [&] { return open_regular_file(dir.file(c.name), access); });
            // An open that waits for a writer shows up as a future that is not ready after ten
            // seconds.
            ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
            auto opened = run.get();
            if (*c.refusal == '\0') {
                ASSERT_TRUE(opened.ok()) << opened.error().text;
                continue;
            }
            ASSERT_FALSE(opened.ok()) << c.name;
            EXPECT_EQ(opened.error().text, std::string("not a regular file: ") + c.refusal);
            // The refusal carries the file type as well as the text, so a caller need not parse
            // the message.
            EXPECT_NE(opened.error().file_type, 0u) << c.name;
        }
    }
    auto read = open_regular_file(dir.file("file"));
    char buf[8] = {};
    // "bytes" is written without a line end, so a read into the 8-byte buffer returns 5.
    EXPECT_EQ(::read(read->get(), buf, sizeof buf), 5);
    auto missing = open_regular_file(dir.file("missing"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().not_found());
}

TEST(ReadRegularFile, ReadsWholeRegularFilesWithinTheLimitOnly) {
    testing::TempDir dir;
    std::ofstream(dir.file("file")) << "0123456789";
    fs::create_symlink(dir.file("file"), dir.file("link"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9.
    auto whole = read_regular_file(dir.file("file"), 10);
    ASSERT_TRUE(whole.ok()) << whole.error().text;
    EXPECT_EQ(*whole, "0123456789");
    auto over = read_regular_file(dir.file("file"), 9);
    ASSERT_FALSE(over.ok());
    EXPECT_TRUE(over.error().too_large);
    // No system call failed here, so the size refusal is told by too_large alone and os_error
    // stays 0.
    EXPECT_EQ(over.error().os_error, 0);
    for (const char* name : {"link", "fifo"}) {
        auto run = std::async(std::launch::async, [&] { return read_regular_file(dir.file(name), 10); });
        ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
        auto refused = run.get();
        ASSERT_FALSE(refused.ok()) << name;
        // The 10-byte limit plays no part here: a wrong kind of file must not be reported as one
        // that is too large.
        EXPECT_FALSE(refused.error().too_large);
        EXPECT_TRUE(refused.error().text.starts_with("not a regular file: ")) << refused.error().text;
    }
    auto missing = read_regular_file(dir.file("missing"), 10);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().not_found());
}

TEST(FinalPathOf, DeletedFileHasNoPath) {
    testing::TempDir dir;
    std::ofstream(dir.file("file")) << "bytes";
    auto fd = open_regular_file(dir.file("file"));
    ASSERT_TRUE(fd.ok());
    auto named = final_path_of(fd->get());
    ASSERT_TRUE(named.ok());
    // The expected side is made canonical because the temporary folder's own path may run through
    // a link.
    EXPECT_EQ(*named, fs::canonical(dir.file("file")).string());
    // The open descriptor keeps the file alive after its name is gone, so the lookup must answer
    // "not found" and not return the old path.
    fs::remove(dir.file("file"));
    auto gone = final_path_of(fd->get());
    ASSERT_FALSE(gone.ok());
    EXPECT_TRUE(gone.error().not_found());
}

}  // namespace
}  // namespace kestil::platform
