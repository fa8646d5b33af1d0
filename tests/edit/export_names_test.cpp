// Export file names: stems and extensions, the finished file moved under the first free name
// (never a replacement, never a link followed, never the same name twice; renamed, or linked
// where the file system lacks the rename), the end of the numbered names, the writing of a
// photo beside the names, and the export folder opened or made once.
#include "edit/export/export_names.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "common/i18n.h"
#include "edit/export/export_folder.h"
#include "edit/export/export_staging.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

namespace kestil::edit {
namespace {

namespace fs = std::filesystem;
using kestil::testing::read_text;
using kestil::testing::TempDir;

// The stream is a temporary and closes at the end of the statement, so the bytes can be read by
// the next one. A file that already exists is cut to the new text.
void touch(const std::string& path, const std::string& text = "") { std::ofstream(path) << text; }

// Looks the text up in the language set at the moment of the call, so an expected message has to
// be built under the same locale as the error it is compared with.
std::string keyed(std::string_view key, const std::string& path) { return i18n::tr(key, {{"path", path}}); }

// A helper that returns a folder cannot use ASSERT; the exception ends the test instead, and gtest
// reports it as a failure.
ExportFolder opened(const std::string& path) {
    auto folder = ExportFolder::open(path);
    if (!folder) throw std::runtime_error(folder.error());
    return std::move(folder).value();
}

// Lists hidden entries too, so a batch's private folder is counted while it exists. Sorted because
// a directory gives its entries in no fixed order.
std::vector<std::string> visible_entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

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

// Number 0 stands for the plain name and adds nothing; from 1 on, the number follows the stem
// after a hyphen. An empty extension leaves out its dot as well.
TEST(ExportNames, CandidateNames) {
    EXPECT_EQ(export_file_name("IMG_1", 0, "jpg"), "IMG_1.jpg");
    EXPECT_EQ(export_file_name("IMG_1", 1, "jpg"), "IMG_1-1.jpg");
    EXPECT_EQ(export_file_name("IMG_1", 9999, "mp4"), "IMG_1-9999.mp4");
    EXPECT_EQ(export_file_name(".hidden", 0, "jpg"), ".hidden.jpg");
    EXPECT_EQ(export_file_name("clip", 2, ""), "clip-2");
}

// An opened export folder with its batch's private folder.
struct Target {
    // The staging is made from the folder, so the folder must be ready first. Members are
    // initialised in the order of their declaration below, not in the order of this list, so
    // swapping the two fields would hand over an unopened folder.
    explicit Target(const std::string& path, NoReplaceMove move = {})
        : folder(opened(path)), staging(make(folder, move)) {}
    // Static because it runs while the object is still being built. A constructor has no result to
    // carry an error, so a failure is thrown.
    static ExportStaging make(const ExportFolder& f, NoReplaceMove move) {
        auto s = ExportStaging::create(f, move);
        if (!s) throw std::runtime_error(s.error());
        return std::move(s).value();
    }
    ExportFolder folder;
    ExportStaging staging;
};

// `text` exported from `source` into the target; the path it took, or the error.
Result<std::string> publish(const Target& target, const std::string& source, std::string_view extension,
                            const std::string& text) {
    // The order an export needs: begin opens a private file, the bytes go to its descriptor, and
    // commit moves it under a visible name. An early return leaves before the commit, so nothing
    // appears under a name the user sees.
    auto staged = StagedExport::begin(target.staging, source, extension);
    if (!staged) return err(staged.error());
    // A short write counts as a failure here; the texts are a few bytes long, so no loop is needed
    // to finish one.
    if (::write(staged->fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return err("write");
    if (auto done = staged->commit(); !done) return err(done.error());
    // Asked for after the commit, because the name can still change until then, as
    // ANameTakenWhileTheFileIsWrittenGoesToTheNextName shows.
    return staged->path();
}

// The file systems without RENAME_NOREPLACE (older FUSE ones), and those without links either.
int refuse_flag(int, const char*, int, const char*) {
    // EINVAL is what Linux answers when a file system does not know the rename flag.
    errno = EINVAL;
    return -1;
}
int refuse_link(int, const char*, int, const char*) {
    // EPERM is the answer of link on a file system without hard links.
    errno = EPERM;
    return -1;
}
// The first function is the rename and the second the link. Refusing the first forces the second
// way on any file system the tests run on.
constexpr NoReplaceMove kLinkOnly{&refuse_flag, &link_at};
constexpr NoReplaceMove kNeither{&refuse_flag, &refuse_link};

// Names are searched from the lowest number up, and a gap is used: with IMG_1, IMG_1-1 and IMG_1-3
// present the file becomes IMG_1-2. The extension is part of the name, so IMG_1.jpg does not stand
// in the way of IMG_1.mp4.
TEST(ExportNames, TakesTheFirstNameThatDoesNotExistWithEitherMove) {
    TempDir dir;
    struct Case {
        std::vector<std::string> present;
        const char* source;
        const char* extension;
        const char* taken;
    } cases[] = {
        {{}, "/src/IMG_1.png", "jpg", "IMG_1.jpg"},
        {{"IMG_1.jpg"}, "/src/IMG_1.png", "jpg", "IMG_1-1.jpg"},
        {{"IMG_1.jpg", "IMG_1-1.jpg", "IMG_1-3.jpg"}, "/src/IMG_1.JPG", "jpg", "IMG_1-2.jpg"},
        {{"IMG_1.jpg"}, "/src/IMG_1.mov", "mp4", "IMG_1.mp4"},
        {{}, "/src/.hidden", "jpg", ".hidden.jpg"},
        {{}, "/src/archive.tar.gz", "jpg", "archive.tar.jpg"},
        {{}, "/src/clip.MKV", "MKV", "clip.MKV"},
    };
    for (const auto& [way, move] : {std::pair{"rename", NoReplaceMove{}}, std::pair{"link", kLinkOnly}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way) + " " + c.taken);
            // The way and the expected name together differ for each of the 14 runs, so every run
            // gets a new folder that holds just its own files.
            const std::string folder = dir.file(std::string(way) + "-" + c.taken);
            fs::create_directory(folder);
            for (const auto& name : c.present) touch(folder + "/" + name, "taken");
            {
                Target target(folder, move);
                auto path = publish(target, c.source, c.extension, "ours");
                ASSERT_TRUE(path.ok()) << path.error();
                EXPECT_EQ(*path, folder + "/" + c.taken);
                EXPECT_EQ(read_text(*path), "ours");
                // Nothing stays behind in the private folder, whichever way the file went.
                EXPECT_TRUE(fs::is_empty(target.folder.file(target.staging.name())));
            }
            // Checked for content and not just for presence, since a file replaced by ours would
            // still be there.
            for (const auto& name : c.present) EXPECT_EQ(read_text(folder + "/" + name), "taken");
        }
    }
}

TEST(ExportNames, ALinkIsATakenNameAndIsNeverFollowed) {
    for (const NoReplaceMove& move : {NoReplaceMove{}, kLinkOnly}) {
        TempDir dir;
        const std::string target_file = dir.file("elsewhere.jpg");
        // The link's target does not exist, so a check that follows links would call the name
        // free, and opening it for writing would create elsewhere.jpg. The entry itself has to
        // count as taken.
        fs::create_symlink(target_file, dir.file("IMG_1.jpg"));  // dangling
        Target target(dir.path(), move);
        auto path = publish(target, "/src/IMG_1.png", "jpg", "ours");
        ASSERT_TRUE(path.ok()) << path.error();
        EXPECT_EQ(*path, dir.file("IMG_1-1.jpg"));
        EXPECT_FALSE(fs::exists(target_file));
    }
}

TEST(ExportNames, TenThousandTakenNamesLeaveNoFreeName) {
    TempDir dir;
    touch(dir.file("IMG_1.jpg"));
    // With the plain name this makes 10000 files, every name from number 0 to 9999.
    for (int n = 1; n <= 9999; ++n) touch(dir.file("IMG_1-" + std::to_string(n) + ".jpg"));
    Target target(dir.path());
    // Refused before any work starts, and by the move itself when the last name went meanwhile.
    auto staged = StagedExport::begin(target.staging, "/src/IMG_1.png", "jpg");
    ASSERT_FALSE(staged.ok());
    EXPECT_EQ(staged.error(), kNoFreeName);
    // Puts a finished file straight into the private folder, since begin already refuses; this way
    // the move can be tested against a full folder on its own.
    touch(target.folder.file(target.staging.name() + "/late"), "finished");
    auto moved = move_to_free_name(target.staging.fd(), "late", target.folder, "IMG_1", "jpg", {});
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), kNoFreeName);
    // 10000 names and one private folder: neither refusal created a further name. The file "late"
    // lies inside the private folder and is not counted.
    EXPECT_EQ(visible_entries(dir.path()).size(), 10001u);  // the names and the private folder

    // Another stem or another extension is still free.
    EXPECT_TRUE(publish(target, "/src/IMG_1.png", "mp4", "x").ok());
    EXPECT_TRUE(publish(target, "/src/IMG_2.png", "jpg", "x").ok());
}

TEST(ExportNames, OtherErrorsEndTheSearchAtOnce) {
    TempDir dir, work;
    touch(work.file("finished"), "bytes");
    // The move finds its source by a name relative to an open directory, so the test needs a
    // descriptor for it.
    const int work_fd = ::open(work.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(work_fd, 0);
    {
        // The opened folder removed under the export: the move's own error, at once.
        fs::create_directory(dir.file("gone"));
        // Opened before the removal: the descriptor stays valid, but a removed directory takes no
        // new entries, and that gives error 2.
        const ExportFolder gone = opened(dir.file("gone"));
        fs::remove(dir.file("gone"));
        auto moved = move_to_free_name(work_fd, "finished", gone, "a", "jpg", {});
        ASSERT_FALSE(moved.ok());
        EXPECT_EQ(moved.error(), "No such file or directory (os error 2)");
    }
    // A name too long for the file system is that error, not a reason to try numbers.
    Target target(dir.path());
    // 300 characters and the extension exceed the 255 bytes that common Linux file systems allow
    // for a name. A number would only lengthen it, so going on through the candidates could not
    // help.
    auto too_long = StagedExport::begin(target.staging, "/src/" + std::string(300, 'x') + ".png", "jpg");
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error(), "File name too long (os error 36)");
    auto moved = move_to_free_name(work_fd, "finished", target.folder, std::string(300, 'x'), "jpg", {});
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), "File name too long (os error 36)");
    ::close(work_fd);
    // Both failed moves must leave the finished file where it was, with its bytes.
    EXPECT_EQ(read_text(work.file("finished")), "bytes");
}

TEST(ExportNames, ExportsFromManyThreadsNeverShareANameOrReplaceOneAnother) {
    for (const NoReplaceMove& move : {NoReplaceMove{}, kLinkOnly}) {
        TempDir dir;
        Target target(dir.path(), move);
        constexpr int kThreads = 16;
        // Sized before the threads start, so each one writes to its own element and no lock is
        // needed. The strings are read after the joins.
        std::vector<std::string> paths(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                auto path = publish(target, "/src/same.png", "jpg", "thread " + std::to_string(t));
                // An error is kept as text that does not begin with the folder's path, so the
                // check after the joins fails and prints it.
                paths[static_cast<std::size_t>(t)] = path ? *path : "error: " + path.error();
            });
        for (auto& t : threads) t.join();
        for (int t = 0; t < kThreads; ++t) {
            const std::string& path = paths[static_cast<std::size_t>(t)];
            ASSERT_EQ(path.rfind(dir.path(), 0), 0u) << path;
            EXPECT_EQ(read_text(path), "thread " + std::to_string(t)) << path;
        }
        // Two threads given the same path would leave fewer than 16 entries in the set. The loop
        // after it also asks for no gaps: same.jpg and then same-1.jpg up to same-15.jpg.
        std::set<std::string> distinct(paths.begin(), paths.end());
        EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
        for (int n = 0; n < kThreads; ++n)
            EXPECT_TRUE(distinct.count(dir.file(export_file_name("same", static_cast<std::uint32_t>(n), "jpg")))) << n;
    }
}

TEST(ExportNames, AFileSystemWithNeitherMoveRefusesInsteadOfRisking) {
    TempDir dir;
    touch(dir.file("a.jpg"), "older");
    for (const char* locale : {"en", "ja"}) {
        ASSERT_TRUE(i18n::set_locale(locale).ok());
        // Made inside the loop, so its private folder is gone at the end of each round and the
        // listing after the loop finds the older file alone.
        Target target(dir.path(), kNeither);
        auto path = publish(target, "/src/a.png", "jpg", "ours");
        ASSERT_FALSE(path.ok());
        // keyed runs under the locale of this round, which ties the refusal to the user's language
        // as well as to its key.
        EXPECT_EQ(path.error(), keyed("indexer.export_move_unsupported", dir.path()));
    }
    (void)i18n::set_locale("ja");
    EXPECT_EQ(visible_entries(dir.path()), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(read_text(dir.file("a.jpg")), "older");
}

TEST(ExportFile, WritesTheBytesUnderTheFirstFreeName) {
    TempDir dir;
    touch(dir.file("IMG_1.jpg"), "older export");
    // Not a picture that could be decoded, which does not matter here: the bytes are written as
    // they are given.
    const std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    {
        // The block ends the batch before the folder is listed. Both writes share one staging and
        // one source name, so the second has to step past the first one's IMG_1-1.jpg.
        Target target(dir.path());
        ASSERT_TRUE(write_export_file(target.staging, "/src/IMG_1.png", bytes).ok());
        ASSERT_TRUE(write_export_file(target.staging, "/src/IMG_1.png", bytes).ok());
    }
    EXPECT_EQ(read_text(dir.file("IMG_1.jpg")), "older export");
    for (const char* name : {"IMG_1-1.jpg", "IMG_1-2.jpg"}) {
        const std::string got = read_text(dir.file(name));
        EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), bytes) << name;
    }
    // The private folder goes with the batch.
    EXPECT_EQ(visible_entries(dir.path()), (std::vector<std::string>{"IMG_1-1.jpg", "IMG_1-2.jpg", "IMG_1.jpg"}));
}

TEST(ExportFile, AFailedWriteLeavesNoFileBehind) {
    TempDir dir;
    Target target(dir.path());
    // The file size limit makes the write itself fail, whoever runs the test.
    struct sigaction ignore {}, previous{};
    // By default SIGXFSZ would end the test process. With the signal ignored the write returns an
    // error instead, and that is the path under test.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Lowers the soft limit alone. The hard limit stays, so the process can raise the soft one
    // again without special rights.
    rlimit small = saved;
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Nothing is asserted until the limit and the signal handler are back: a failing ASSERT would
    // return early and leave both in force for the tests that follow. Of the 5000 bytes 1000 fit,
    // so the writer has to go on after a short write to meet the error.
    const auto written = write_export_file(target.staging, "/src/big.png", std::vector<std::uint8_t>(5000, 7));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    EXPECT_FALSE(fs::exists(dir.file("big.jpg")));
}

TEST(ExportFile, ANameTakenWhileTheFileIsWrittenGoesToTheNextName) {
    TempDir dir;
    Target target(dir.path());
    // Another program takes the name while the photo is written beside it.
    auto staged = StagedExport::begin(target.staging, "/src/IMG_2.png", "jpg");
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_EQ(::write(staged->fd(), "ours", 4), 4);
    // IMG_2.jpg was free when begin ran, so a choice made there cannot be final; the commit has to
    // find the name taken and go on to IMG_2-1.jpg.
    touch(dir.file("IMG_2.jpg"), "someone else's");
    ASSERT_TRUE(staged->commit().ok());
    EXPECT_EQ(staged->path(), dir.file("IMG_2-1.jpg"));
    EXPECT_EQ(read_text(dir.file("IMG_2.jpg")), "someone else's");
    EXPECT_EQ(read_text(dir.file("IMG_2-1.jpg")), "ours");
}

TEST(ExportFolder, OpenedOrMadeOnceAndNeverThroughALinkOfOurs) {
    TempDir dir;
    touch(dir.file("file"));
    fs::create_symlink(dir.path(), dir.file("link"));
    fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    struct Case {
        // The rows share one directory and run in order: new/./deeper/../again passes through a
        // folder that the row before it made. A path with a zero byte inside is refused as a
        // whole, since a C call would stop at /tmp.
        std::string folder;
        std::string error;  // empty: opened, made when missing
    } cases[] = {
        {dir.path(), ""},
        {dir.file("link"), ""},                            // the user's link is followed once
        {dir.file("missing"), ""},                         // made
        {dir.file("new/deeper/still"), ""},                // made with its parents
        {dir.file("link/via-link/made"), ""},              // below an existing link of the user's
        {dir.file("new/./deeper/../again"), ""},
        {"relative/folder", keyed("indexer.export_folder_not_absolute", "relative/folder")},
        {"", keyed("indexer.export_folder_not_absolute", "")},
        {std::string("/tmp\0/x", 7), keyed("indexer.export_folder_not_absolute", std::string("/tmp\0/x", 7))},
        {dir.file("file"), keyed("indexer.export_folder_not_directory", dir.file("file"))},
        {dir.file("file/below"), keyed("indexer.export_folder_not_directory", dir.file("file"))},
        {dir.file("dangling"), keyed("indexer.export_folder_not_directory", dir.file("dangling"))},
        {dir.file("dangling/below"), keyed("indexer.export_folder_not_directory", dir.file("dangling"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto folder = ExportFolder::open(c.folder);
        if (c.error.empty()) {
            ASSERT_TRUE(folder.ok()) << folder.error();
            EXPECT_TRUE(fs::is_directory(c.folder));
            // The inode numbers show that the descriptor holds the very directory the path leads
            // to, also where the path goes through a link.
            struct stat by_fd {}, by_path {};
            ASSERT_EQ(::fstat(folder->fd(), &by_fd), 0);
            ASSERT_EQ(::stat(c.folder.c_str(), &by_path), 0);
            EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
        } else {
            ASSERT_FALSE(folder.ok());
            // The message names the part of the path at fault: for file/below that is file, not
            // the whole path.
            EXPECT_EQ(folder.error(), c.error);
        }
    }
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));  // never made through the dangling link
    // The link leads to the test's own directory, so what was made below it appears there
    // directly.
    EXPECT_TRUE(fs::is_directory(dir.file("via-link/made")));
}

// The page shows these inside its own translated "Export failed: {error}": they come in the
// language the user chose, as the page's texts do.
TEST(ExportFolder, ItsRefusalsAreInTheUsersLanguage) {
    // The expected texts are written out here and not looked up with keyed, which would agree with
    // the code even if a translation were missing or wrong.
    TempDir dir;
    touch(dir.file("file"));
    struct Case {
        const char* locale;
        std::string folder, error;
    } cases[] = {
        {"en", "relative", "The export folder must be an absolute path: relative"},
        {"ja", "relative", "書き出し先フォルダーは絶対パスで指定してください: relative"},
        {"en", dir.file("file/below"), "Part of the export folder's path is not a folder: " + dir.file("file")},
        {"ja", dir.file("file/below"), "書き出し先のパスにフォルダーではないものがあります: " + dir.file("file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.folder);
        // The locale is set before the call because the error text is made inside open. It holds
        // for the whole process, so it is put back after the loop.
        ASSERT_TRUE(i18n::set_locale(c.locale).ok());
        auto folder = ExportFolder::open(c.folder);
        ASSERT_FALSE(folder.ok());
        EXPECT_EQ(folder.error(), c.error);
    }
    (void)i18n::set_locale("ja");
}

TEST(ExportFolder, ALinkSwappedInAfterTheOpenChangesNothing) {
    TempDir dir, elsewhere;
    fs::create_directory(dir.file("out"));
    // Opened before the swap. The descriptor stays with the directory itself, so it follows the
    // rename to out.moved while the old path now leads elsewhere.
    Target target(dir.file("out"));
    fs::rename(dir.file("out"), dir.file("out.moved"));
    fs::create_symlink(elsewhere.path(), dir.file("out"));
    // Two files, so that the second export is shown to stay with the opened directory as well, and
    // not to go back to the path.
    ASSERT_TRUE(write_export_file(target.staging, "/src/a.png", std::vector<std::uint8_t>{1, 2, 3}).ok());
    ASSERT_TRUE(write_export_file(target.staging, "/src/b.png", std::vector<std::uint8_t>{4, 5}).ok());
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_TRUE(fs::exists(dir.file("out.moved/a.jpg")));
    EXPECT_TRUE(fs::exists(dir.file("out.moved/b.jpg")));
}

}  // namespace
}  // namespace kestil::edit
