// File identities, the UTF-8 gate on scan jobs, the bounded head read and the per-file
// extraction step that builds a batch item.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/path_key.h"

#include "media/metadata/media_metadata.h"
#include "indexer/scan/scan_metadata.h"
#include "indexer/scan/scan_file_record.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/temp_dir.h"

namespace kestil::indexer {
namespace {

using kestil::testing::TempDir;
using kestil::testing::TiffBuilder;

// The stream is a temporary, so the file is flushed and closed by the end of the statement and
// callers can read it or change its times at once. An existing file is truncated first.
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(FileIdentity, ReadsSizeTimeAndId) {
    TempDir dir;
    const std::string path = dir.file("a.bin");
    write_bytes(path, std::vector<std::uint8_t>(1234, 7));
    // UTIME_OMIT leaves the access time alone, and only the second entry, the modification time,
    // is set. 1600000000 s and 123456789 ns must come back joined as 1600000000123456789.
    const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const int fd = open(path.c_str(), O_RDONLY);
    auto id = file_identity(fd);
    close(fd);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->size, 1234u);
    ASSERT_TRUE(id->mtime_ns.has_value());
    EXPECT_TRUE(*id->mtime_ns == static_cast<__int128>(1600000000123456789LL));
    EXPECT_TRUE(id->file_id.has_value());
}

TEST(FileIdentity, TimeBefore1970HasNoNanoseconds) {
    TempDir dir;
    const std::string path = dir.file("old.bin");
    write_bytes(path, {1, 2, 3});
    // A negative second count lies before the epoch, here in 1960. The identity must still be
    // returned, with just its time left empty, so callers have to handle a missing mtime_ns on a
    // successful result.
    const timespec times[2] = {{0, UTIME_OMIT}, {-300000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const int fd = open(path.c_str(), O_RDONLY);
    auto id = file_identity(fd);
    close(fd);
    ASSERT_TRUE(id.ok());
    EXPECT_FALSE(id->mtime_ns.has_value());
}

TEST(FileIdentity, FailedQueryIsAnError) {
    // Descriptor -1 is never open, so the query fails with EBADF, which is 9 on Linux. The system
    // error number has to appear in the message text.
    auto id = file_identity(-1);
    ASSERT_FALSE(id.ok());
    EXPECT_NE(id.error().find("(os error 9)"), std::string::npos);
}

// Each case lists time, file id and size, and a difference in one of them makes the identities
// unequal. Two absent values count as equal, while an absent value never equals a present one.
TEST(FileIdentity, Equality) {
    using Id = FileIdentity;
    const Id::FileId a{1, 2}, b{1, 3};
    struct Case {
        Id x, y;
        bool equal;
    } cases[] = {
        {{std::nullopt, a, 5}, {std::nullopt, a, 5}, true},
        {{std::nullopt, std::nullopt, 5}, {std::nullopt, std::nullopt, 5}, true},
        {{std::nullopt, std::nullopt, 5}, {std::nullopt, a, 5}, false},
        {{10, a, 5}, {10, a, 5}, true},
        {{10, a, 5}, {std::nullopt, a, 5}, false},
        {{10, a, 5}, {11, a, 5}, false},
        {{10, a, 5}, {10, b, 5}, false},
        {{10, a, 5}, {10, a, 6}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.x == c.y, c.equal);
}

TEST(ScanJob, NamesThatAreNotUtf8AreRefusedNotMangled) {
    FileRecord r;
    // In UTF-8 the byte E9 opens a three-byte sequence, but a plain dot follows it, so the name is
    // invalid. The dot also ends the hex escape in the literal.
    r.filename = "caf\xe9.jpg";
    auto job = make_file_job("/photos/2021", r, 1, true);
    ASSERT_FALSE(job.ok());
    EXPECT_EQ(job.error(), "[scan] skipped a name that is not valid UTF-8: /photos/2021/caf\\xE9.jpg");
    r.filename = "写真.jpg";
    // The name is valid now and the folder is not, so this shows that both parts are checked. In
    // the message only the bad bytes are escaped, and the valid characters of the name stay
    // readable.
    auto folder_bad = make_file_job("/photos/\xff\xfe", r, 1, true);
    ASSERT_FALSE(folder_bad.ok());
    EXPECT_EQ(folder_bad.error(), "[scan] skipped a name that is not valid UTF-8: /photos/\\xFF\\xFE/写真.jpg");
    auto good = make_file_job("/photos/2021", r, 7, false);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good->folder_id, 7);
}

TEST(HeadRead, ReadsAtMost128KiB) {
    TempDir dir;
    struct Case {
        std::size_t size;
        // The cases cover a file above the limit, one below it, one of exactly the limit and an
        // empty one. An empty file is a success with zero bytes, not an error.
        std::size_t expected;
    } cases[] = {{5 * 1024 * 1024, media::kHeadBufferBytes}, {10 * 1024, 10 * 1024}, {media::kHeadBufferBytes, media::kHeadBufferBytes}, {0, 0}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes(c.size);
        // Neighbouring bytes differ (7, 38, 69 and so on), so a head taken from a slightly wrong
        // offset would not match.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
        const std::string path = dir.file("f.bin");
        write_bytes(path, bytes);
        auto head = media::read_file_bounded(path);
        ASSERT_TRUE(head.ok());
        ASSERT_EQ(head->size(), c.expected);
        // This form of std::equal needs the second range to be at least as long as the first. The
        // size assertion above ensures that, as no expected size exceeds the file's own.
        EXPECT_TRUE(std::equal(head->begin(), head->end(), bytes.begin()));
    }
}

TEST(HeadRead, ErrorsAreReturned) {
    TempDir dir;
    auto missing = media::read_file_bounded(dir.file("missing.jpg"));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);
    // Linux lets a directory be opened read-only but refuses to read it, with EISDIR, 21. A
    // missing file gives ENOENT, 2.
    auto directory = media::read_file_bounded(dir.path());  // a directory where a file is expected
    ASSERT_FALSE(directory.ok());
    EXPECT_NE(directory.error().find("(os error 21)"), std::string::npos);
}

class Extract : public ::testing::Test {
protected:
    // Writes a photo stored as 40 by 30 with orientation 6, a capture date and an embedded
    // thumbnail, plus a clip whose 500 identical bytes hold no video structure. Tests that need an
    // absent file just name one not written here.
    void SetUp() override {
        TiffBuilder b;
        b.short_(TiffBuilder::Ifd::primary, 0x0112, 6);
        b.ascii(TiffBuilder::Ifd::exif, 0x9003, "2021:05:06 07:08:09");
        b.thumbnail(thumb_);
        write_bytes(dir_.file("a.jpg"), TiffBuilder::jpeg_with_exif(b.build(), 40, 30));
        write_bytes(dir_.file("clip.mp4"), std::vector<std::uint8_t>(500, 0x41));
    }

    // Builds the job directly instead of through make_file_job, so the UTF-8 check is not
    // involved. The values 42, true and keep_appearance differ from zero or false so that the
    // photo test can tell they were carried into the batch item.
    FileJob job(const std::string& name, media::MediaKind kind) {
        FileRecord r;
        r.filename = name;
        r.kind = kind;
        r.keep_appearance = true;
        return FileJob{dir_.path(), r, 42, true};
    }

    // The returned callable captures this and must not outlive the fixture. It copies the bytes
    // because a span does not own them, and it answers with a fixed thumbnail whose colour the
    // photo test looks for.
    QuickThumbnailMaker recording_maker() {
        return [this](std::span<const std::uint8_t> jpeg, std::uint16_t orientation) {
            seen_.assign(jpeg.begin(), jpeg.end());
            seen_orientation_ = orientation;
            return std::optional<QuickThumbnail>(QuickThumbnail{{1, 2, 3}, 0x112233});
        };
    }

    TempDir dir_;
    std::vector<std::uint8_t> thumb_ = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xD9};
    // Stays empty until the recording maker is called, which is how the duplicate test proves that
    // the maker was never run. GoogleTest builds a new fixture for each test, so nothing carries
    // over.
    std::vector<std::uint8_t> seen_;
    std::uint16_t seen_orientation_ = 0;
};

TEST_F(Extract, PhotoGetsMetadataAndQuickThumbnail) {
    auto out = extract_scan_metadata(job("a.jpg", media::MediaKind::photo), false, recording_maker());
    const ScanBatchItem& item = out.item;
    // Milliseconds since the epoch for 2021-05-06 07:08:09 with the EXIF time read as UTC, so the
    // result does not depend on the machine's time zone.
    EXPECT_EQ(item.metadata.taken_at, 1620284889000);
    // Orientation 6 is a quarter turn, so the stored 40 by 30 is reported as 30 by 40.
    EXPECT_EQ(item.metadata.width, 30u);
    EXPECT_EQ(item.metadata.height, 40u);
    ASSERT_TRUE(item.quick_thumbnail.has_value());
    EXPECT_EQ(item.quick_thumbnail->mean_rgb, 0x112233u);
    EXPECT_EQ(seen_, thumb_);
    EXPECT_EQ(seen_orientation_, 6);
    EXPECT_EQ(item.folder_id, 42);
    EXPECT_TRUE(item.is_new);
    EXPECT_TRUE(item.keep_appearance);
    EXPECT_EQ(item.folder_name, file_name(dir_.path()));
    EXPECT_FALSE(out.timings.has_value());
}

TEST_F(Extract, DuplicateGetsNoQuickThumbnail) {
    FileJob j = job("a.jpg", media::MediaKind::photo);
    // Setting the path is enough to mark the record as a duplicate; original.jpg does not exist in
    // the directory.
    j.record.duplicate_of_path = dir_.file("original.jpg");
    auto out = extract_scan_metadata(j, false, recording_maker());
    EXPECT_FALSE(out.item.quick_thumbnail.has_value());
    EXPECT_TRUE(seen_.empty());
}

TEST_F(Extract, StageTimingCountsTheHeadBytes) {
    auto out = extract_scan_metadata(job("a.jpg", media::MediaKind::photo), true, recording_maker());
    ASSERT_TRUE(out.timings.has_value());
    // The whole file size is expected because the small test photo fits into the bounded head. A
    // photo larger than the limit would report fewer bytes than its size.
    EXPECT_EQ(out.timings->metadata_bytes_read, std::filesystem::file_size(dir_.file("a.jpg")));
    EXPECT_EQ(out.timings->video_metadata_read_parse_task_ns, 0u);
}

TEST_F(Extract, UnreadableFilesGetTheDefaultRecord) {
    // One file exists but cannot be parsed and the other cannot be opened. Both still yield an
    // item with default metadata, so extraction has no separate error path for the caller. No
    // maker is passed here.
    for (const auto& j : {job("clip.mp4", media::MediaKind::video), job("missing.jpg", media::MediaKind::photo)}) {
        auto out = extract_scan_metadata(j, true);
        EXPECT_EQ(out.item.metadata, media::MediaMetadata{}) << j.record.filename;
        EXPECT_FALSE(out.item.quick_thumbnail.has_value());
    }
}

TEST(FolderName, LastComponentOrWholePath) {
    EXPECT_EQ(folder_display_name("/photos/2021"), "2021");
    // A trailing slash must not produce an empty name. The root has no last component, so there
    // the whole path is returned.
    EXPECT_EQ(folder_display_name("/photos/2021/"), "2021");
    EXPECT_EQ(folder_display_name("/"), "/");
}

}  // namespace
}  // namespace kestil::indexer
