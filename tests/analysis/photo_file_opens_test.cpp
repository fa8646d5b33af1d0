// Every reader of a photo's bytes opens only a regular file: a symbolic link to a real photo is
// refused, not followed, and a FIFO under a photo's name is refused without waiting for a writer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "analysis/faces/photo_file_read.h"
#include "analysis/tags/runtime/photo_batch.h"
#include "media/imaging/file_read.h"
#include "media/imaging/jpeg_head.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/metadata/byte_source.h"
#include "media/metadata/media_metadata.h"
#include "tests/support/temp_dir.h"

namespace kestil {
namespace {

// The preview diagnosis reads a photo's head only to tell a page saved under a photo's name.
bool diagnosis_read_the_page(const std::string& path) {
    auto identity = tags::photo_file_identity(path);
    if (!identity) return false;
    const tags::TagTarget target{path, 1, identity->size, identity->mtime_ns, true};
    return tags::diagnose_preview_failure(target, *identity, "render failed") == "photo_not_image_html";
}

struct Reader {
    const char* name;
    bool reads_a_page;  // the file it is given is an HTML page, not a photo
    std::function<bool(const std::string&)> reads;
};

// Runs `read` on its own thread; a reader stuck in the open of `fifo` is released by opening the
// FIFO's other end, so a failing run ends instead of hanging the suite.
std::optional<bool> read_in_time(const Reader& reader, const std::string& path, const std::string& fifo) {
    auto run = std::async(std::launch::async, [&] { return reader.reads(path); });
    if (run.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return run.get();
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    run.wait();
    return std::nullopt;
}

TEST(PhotoFileOpens, LinksAreRefusedAndFifosAreNotWaitedOn) {
    testing::TempDir dir;
    namespace fs = std::filesystem;
    imaging::RgbImage picture;
    picture.width = 8;
    picture.height = 8;
    picture.pixels.assign(8 * 8 * 3, 128);
    auto jpeg = imaging::encode_jpeg(picture, 90);
    ASSERT_TRUE(jpeg.ok());
    std::ofstream(dir.file("photo.jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    std::ofstream(dir.file("page.jpg")) << "<!DOCTYPE html><html><body>not a photo</body></html>";
    fs::create_symlink(dir.file("photo.jpg"), dir.file("photo-link.jpg"));
    fs::create_symlink(dir.file("page.jpg"), dir.file("page-link.jpg"));
    const std::string fifo = dir.file("fifo.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const Reader readers[] = {
        {"metadata head", false, [](const std::string& p) { return media::read_file_bounded(p).ok(); }},
        {"metadata source", false, [](const std::string& p) { return media::FileSource::open(p).ok(); }},
        {"image head", false,
         [](const std::string& p) { return imaging::read_regular_file_limited(p, media::ReadClass::background).ok(); }},
        {"whole image", false,
         [](const std::string& p) { return imaging::read_whole_file(p, media::ReadClass::background).ok(); }},
        {"jpeg head", false, [](const std::string& p) { return imaging::read_jpeg_head(p).has_value(); }},
        {"face photo", false, [](const std::string& p) { return faces::read_photo_file(p).ok(); }},
        {"preview diagnosis", true, diagnosis_read_the_page},
    };
    for (const Reader& r : readers) {
        const std::string file = dir.file(r.reads_a_page ? "page.jpg" : "photo.jpg");
        const std::string link = dir.file(r.reads_a_page ? "page-link.jpg" : "photo-link.jpg");
        EXPECT_EQ(read_in_time(r, file, fifo), std::optional<bool>(true)) << r.name;
        EXPECT_EQ(read_in_time(r, link, fifo), std::optional<bool>(false)) << r.name << ": the link was followed";
        EXPECT_EQ(read_in_time(r, fifo, fifo), std::optional<bool>(false)) << r.name << ": the FIFO was waited on";
    }
}

}  // namespace
}  // namespace kestil
