// Export file names: stems and extensions, claims by exclusive creation (never a
// replacement, never a link followed, never the same name twice), the end of the numbered
// names, and the writing of a photo into its claim.
#include "edit/export/export_names.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "edit/export/export_folder.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

namespace kestil::edit {
namespace {

namespace fs = std::filesystem;
using kestil::testing::read_text;
using kestil::testing::TempDir;

void touch(const std::string& path, const std::string& text = "") { std::ofstream(path) << text; }

TEST(ExportNames, StemAndExtensionOfTheSourceName) {
    struct Case {
        const char* source;
        const char* stem;
        const char* extension;
    } cases[] = {
        {"/photos/IMG_1.png", "IMG_1", "png"},
        {"/photos/IMG_1.HEIC", "IMG_1", "HEIC"},
        {"/photos/.hidden", ".hidden", ""},
        {"/photos/archive.tar.gz", "archive.tar", "gz"},
        {"/photos/no_dot", "no_dot", ""},
        {"/photos/trailing.", "trailing", ""},
        {"/photos/..a", ".", "a"},
        {"/photos/..", "", ""},
        {"/photos/", "photos", ""},
        {"", "", ""},
        {"/photos/caf\xC3\xA9.mov", "caf\xC3\xA9", "mov"},
        {"/photos/bad\xFF\xFEname.jpg", "bad\xEF\xBF\xBD\xEF\xBF\xBDname", "jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(export_stem(c.source), c.stem);
        EXPECT_EQ(source_extension(c.source), c.extension);
    }
}

TEST(ExportNames, CandidateNames) {
    EXPECT_EQ(export_file_name("IMG_1", 0, "jpg"), "IMG_1.jpg");
    EXPECT_EQ(export_file_name("IMG_1", 1, "jpg"), "IMG_1-1.jpg");
    EXPECT_EQ(export_file_name("IMG_1", 9999, "mp4"), "IMG_1-9999.mp4");
    EXPECT_EQ(export_file_name(".hidden", 0, "jpg"), ".hidden.jpg");
    EXPECT_EQ(export_file_name("clip", 2, ""), "clip-2");
}

TEST(ExportNames, ClaimsTheFirstNameThatDoesNotExist) {
    TempDir dir;
    struct Case {
        std::vector<std::string> present;
        const char* source;
        const char* extension;
        const char* claimed;
    } cases[] = {
        {{}, "/src/IMG_1.png", "jpg", "IMG_1.jpg"},
        {{"IMG_1.jpg"}, "/src/IMG_1.png", "jpg", "IMG_1-1.jpg"},
        {{"IMG_1.jpg", "IMG_1-1.jpg", "IMG_1-3.jpg"}, "/src/IMG_1.JPG", "jpg", "IMG_1-2.jpg"},
        {{"IMG_1.jpg"}, "/src/IMG_1.mov", "mp4", "IMG_1.mp4"},
        {{}, "/src/.hidden", "jpg", ".hidden.jpg"},
        {{}, "/src/archive.tar.gz", "jpg", "archive.tar.jpg"},
        {{}, "/src/clip.MKV", "MKV", "clip.MKV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.claimed);
        const std::string folder = dir.file(std::string("case-") + c.claimed);
        fs::create_directory(folder);
        for (const auto& name : c.present) touch(folder + "/" + name, "taken");
        auto claim = free_export_path(folder, c.source, c.extension);
        ASSERT_TRUE(claim.ok()) << claim.error();
        EXPECT_EQ(claim->path, folder + "/" + c.claimed);
        EXPECT_TRUE(claim->fd.valid());
        EXPECT_EQ(fs::file_size(claim->path), 0u);
        EXPECT_TRUE(claim_still_held(*claim));
        for (const auto& name : c.present) EXPECT_EQ(read_text(folder + "/" + name), "taken");
    }
}

TEST(ExportNames, ALinkIsATakenNameAndIsNeverFollowed) {
    TempDir dir;
    const std::string target = dir.file("elsewhere.jpg");
    fs::create_symlink(target, dir.file("IMG_1.jpg"));  // dangling
    auto claim = free_export_path(dir.path(), "/src/IMG_1.png", "jpg");
    ASSERT_TRUE(claim.ok()) << claim.error();
    EXPECT_EQ(claim->path, dir.file("IMG_1-1.jpg"));
    EXPECT_FALSE(fs::exists(target));
}

TEST(ExportNames, TenThousandTakenNamesLeaveNoFreeName) {
    TempDir dir;
    touch(dir.file("IMG_1.jpg"));
    for (int n = 1; n <= 9999; ++n) touch(dir.file("IMG_1-" + std::to_string(n) + ".jpg"));
    auto claim = free_export_path(dir.path(), "/src/IMG_1.png", "jpg");
    ASSERT_FALSE(claim.ok());
    EXPECT_EQ(claim.error(), kNoFreeName);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 10000);

    // Another stem or another extension is still free.
    EXPECT_TRUE(free_export_path(dir.path(), "/src/IMG_1.png", "mp4").ok());
    EXPECT_TRUE(free_export_path(dir.path(), "/src/IMG_2.png", "jpg").ok());
}

TEST(ExportNames, OtherCreationErrorsEndTheSearchAtOnce) {
    TempDir dir;
    touch(dir.file("plain-file"));
    struct Case {
        std::string folder;
        const char* error;
    } cases[] = {
        {dir.file("plain-file"), "Not a directory (os error 20)"},
        {dir.file("missing"), "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto claim = free_export_path(c.folder, "/src/a.png", "jpg");
        ASSERT_FALSE(claim.ok());
        EXPECT_EQ(claim.error(), c.error);
    }
    // A name too long for the file system is that error, not a reason to try numbers.
    auto too_long = free_export_path(dir.path(), "/src/" + std::string(300, 'x') + ".png", "jpg");
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error(), "File name too long (os error 36)");
}

TEST(ExportNames, ClaimsFromManyThreadsNeverShareAName) {
    TempDir dir;
    constexpr int kThreads = 16;
    std::vector<std::string> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto claim = free_export_path(dir.path(), "/src/same.png", "jpg");
            names[static_cast<std::size_t>(t)] = claim ? claim->path : "error: " + claim.error();
        });
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
    for (int n = 0; n < kThreads; ++n)
        EXPECT_TRUE(distinct.count(dir.file(export_file_name("same", static_cast<std::uint32_t>(n), "jpg")))) << n;
}

TEST(ExportNames, DiscardingAClaimNeverRemovesAFileThatReplacedIt) {
    TempDir dir;
    auto claim = free_export_path(dir.path(), "/src/a.png", "jpg");
    ASSERT_TRUE(claim.ok());
    touch(dir.file("other"), "someone else's");
    fs::rename(dir.file("other"), claim->path);
    EXPECT_FALSE(claim_still_held(*claim));
    EXPECT_TRUE(discard_claim(*claim).ok());
    EXPECT_EQ(read_text(dir.file("a.jpg")), "someone else's");

    auto mine = free_export_path(dir.path(), "/src/b.png", "jpg");
    ASSERT_TRUE(mine.ok());
    EXPECT_TRUE(discard_claim(*mine).ok());
    EXPECT_FALSE(fs::exists(dir.file("b.jpg")));
}

TEST(ExportFile, WritesTheBytesUnderTheFirstFreeName) {
    TempDir dir;
    touch(dir.file("IMG_1.jpg"), "older export");
    const std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    ASSERT_TRUE(write_export_file(dir.path(), "/src/IMG_1.png", bytes).ok());
    ASSERT_TRUE(write_export_file(dir.path(), "/src/IMG_1.png", bytes).ok());
    EXPECT_EQ(read_text(dir.file("IMG_1.jpg")), "older export");
    for (const char* name : {"IMG_1-1.jpg", "IMG_1-2.jpg"}) {
        const std::string got = read_text(dir.file(name));
        EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), bytes) << name;
    }
}

TEST(ExportFile, AFailedWriteLeavesNoFileBehind) {
    TempDir dir;
    // The file size limit makes the write itself fail, whoever runs the test.
    struct sigaction ignore {}, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto written = write_export_file(dir.path(), "/src/big.png", std::vector<std::uint8_t>(5000, 7));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    EXPECT_FALSE(fs::exists(dir.file("big.jpg")));
}

TEST(ExportFolder, MustBeAnAbsolutePathOfAnExistingDirectory) {
    TempDir dir;
    touch(dir.file("file"));
    fs::create_symlink(dir.path(), dir.file("link"));
    struct Case {
        std::string folder;
        std::string error;  // empty: accepted
    } cases[] = {
        {dir.path(), ""},
        {dir.file("link"), ""},
        {"relative/folder", "export folder must be an absolute path: relative/folder"},
        {"", "export folder must be an absolute path: "},
        {std::string("/tmp\0/x", 7), "export folder must be an absolute path: " + std::string("/tmp\0/x", 7)},
        {dir.file("missing"), "export folder does not exist: " + dir.file("missing") +
                                  ": No such file or directory (os error 2)"},
        {dir.file("file"), "export folder is not a directory: " + dir.file("file")},
    };
    for (const auto& c : cases) {
        auto checked = check_export_folder(c.folder);
        if (c.error.empty()) {
            EXPECT_TRUE(checked.ok()) << checked.error();
        } else {
            ASSERT_FALSE(checked.ok()) << c.folder;
            EXPECT_EQ(checked.error(), c.error);
        }
    }
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}

}  // namespace
}  // namespace kestil::edit
