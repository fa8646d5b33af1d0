// The readers a scan runs on each media file open it without waiting: a FIFO, a socket or a
// device under a photo's name is refused at once, never read and never waited on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>

#include "media/metadata/byte_source.h"
#include "media/metadata/media_metadata.h"
#include "tests/support/socket_file.h"
#include "tests/support/temp_dir.h"

namespace kestil::media {
namespace {

// Runs `read` on its own thread. A reader stuck in the open of `fifo` is released by opening the
// FIFO's other end, so a failing run ends instead of hanging the suite.
bool ends_in_time(const std::function<void()>& read, const std::string& fifo) {
    auto run = std::async(std::launch::async, read);
    if (run.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    run.wait();
    return false;
}

TEST(MediaFileOpen, SpecialFilesAreRefusedWithoutWaiting) {
    testing::TempDir dir;
    const std::string fifo = dir.file("fifo.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket_path = dir.file("s.jpg");
    ASSERT_TRUE(testing::make_socket_file(socket_path));
    std::ofstream(dir.file("photo.jpg")) << "not really a photo";

    struct Case {
        std::string path;
        std::string error;  // empty: opened
    };
    const Case cases[] = {{fifo, "not a regular file"},
                          {socket_path, "No such device or address (os error 6)"},
                          {"/dev/null", "not a regular file"},
                          {dir.path(), "Is a directory (os error 21)"},
                          {dir.file("photo.jpg"), ""}};
    for (const Case& c : cases) {
        Result<std::vector<std::uint8_t>> head = err(std::string("not run"));
        std::optional<Result<FileSource>> source;
        Result<MediaMetadata> metadata = err(std::string("not run"));
        ASSERT_TRUE(ends_in_time([&] { head = read_file_bounded(c.path); }, fifo)) << c.path;
        ASSERT_TRUE(ends_in_time([&] { source.emplace(FileSource::open(c.path)); }, fifo)) << c.path;
        ASSERT_TRUE(ends_in_time([&] { metadata = read_media_metadata(c.path, false); }, fifo)) << c.path;
        ASSERT_TRUE(ends_in_time([&] { (void)read_media_metadata(c.path, true); }, fifo)) << c.path;
        if (c.error.empty()) {
            EXPECT_TRUE(head.ok()) << c.path;
            EXPECT_TRUE(source->ok()) << c.path;
            continue;
        }
        ASSERT_FALSE(head.ok()) << c.path;
        EXPECT_EQ(head.error(), c.error) << c.path;
        ASSERT_FALSE(source->ok()) << c.path;
        EXPECT_EQ(source->error(), c.error) << c.path;
        EXPECT_FALSE(metadata.ok()) << c.path;
    }
}

}  // namespace
}  // namespace kestil::media
