// Unpacking release archives: a well-formed tree comes out whole with its modes, and
// every unsafe entry is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/archive/tar_unpack.h"
#include "tests/support/fake_program.h"
#include "tests/support/tar_fixture.h"
#include "tests/support/temp_dir.h"

namespace kestil::archive {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Packs small tar.gz archives from JSON lists of entries and runs them through inspect_archive,
// which gets only the bytes, and unpack_archive, which also gets a destination directory. Each
// unpacking test creates that directory first and then looks at the disk, because a refusal has to
// show in what was written as well as in the returned error. The table of unsafe entries holds
// both functions to the same verdict. The last test inspects only, and pins the limits at their
// exact edge.
TEST(TarUnpack, UnpacksATreeWithModesAndInnerLinks) {
    testing::TempDir dir;
    const auto bytes = testing::make_tar_gz(
        dir.path(), json::array({{{"name", "./"}, {"type", "dir"}},
                                 {{"name", "./bin/kestil"}, {"data", "#!/bin/sh\n"}, {"mode", "755"}},
                                 {{"name", "./share/kestil/release-version"}, {"data", "1.2.0\n"}, {"mode", "600"}},
                                 {{"name", "share/doc/readme"}, {"data", "hello"}},
                                 {{"name", "share/doc/latest"}, {"type", "symlink"}, {"target", "readme"}},
                                 {{"name", "bin/up"}, {"type", "symlink"}, {"target", "../share/doc"}}}));
    auto summary = inspect_archive(bytes);
    ASSERT_TRUE(summary.ok()) << summary.error();
    // The total counts file contents alone: 10 bytes of script, 6 of version text and 5 of "hello"
    // make 21. The directory and the two links add nothing.
    EXPECT_EQ(summary->total_bytes, 10u + 6u + 5u);
    const std::string dest = dir.file("out");
    fs::create_directory(dest);
    auto ok = unpack_archive(bytes, dest);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(testing::read_text(dest + "/share/kestil/release-version"), "1.2.0\n");
    EXPECT_EQ(fs::status(dest + "/bin/kestil").permissions() & fs::perms::all, fs::perms(0755));
    // Modes are not copied as they stand: the entry said 600 and the file comes out 0644, while
    // 755 above stays 0755.
    EXPECT_EQ(fs::status(dest + "/share/kestil/release-version").permissions() & fs::perms::all, fs::perms(0644));
    // read_symlink returns the stored target without following it, so this shows the relative text
    // was kept unchanged.
    EXPECT_EQ(fs::read_symlink(dest + "/share/doc/latest"), "readme");
    // A target with ".." is allowed as long as it stays inside: taken from bin, "../share/doc" is
    // share/doc under the root, and the file is read through the link.
    EXPECT_EQ(testing::read_text(dest + "/bin/up/readme"), "hello");
}

// Every case gets its own temporary directory, so nothing left by one entry can affect the check
// of the next.
TEST(TarUnpack, RefusesUnsafeEntries) {
    struct Case {
        const char* what;
        json entries;
    };
    // Names and link targets are judged by where they lead. "bin/../../evil" goes one level down
    // and two up, ending above the root; the link "a/l" starts from a, so "../../x" climbs out as
    // well. In the last case "s/.." looks like the root when read as text, but following s to "."
    // first and then going up leaves it.
    const std::vector<Case> cases = {
        {"absolute name", json::array({{{"name", "/etc/evil"}, {"data", "x"}}})},
        {"dot-dot", json::array({{{"name", "bin/../../evil"}, {"data", "x"}}})},
        {"leading dot-dot", json::array({{{"name", "../evil"}, {"data", "x"}}})},
        {"hard link", json::array({{{"name", "a"}, {"data", "x"}}, {{"name", "b"}, {"type", "hardlink"}, {"target", "a"}}})},
        {"device", json::array({{{"name", "dev"}, {"type", "chardev"}}})},
        {"fifo", json::array({{{"name", "pipe"}, {"type", "fifo"}}})},
        {"absolute link", json::array({{{"name", "l"}, {"type", "symlink"}, {"target", "/etc"}}})},
        {"link climbing out", json::array({{{"name", "a/l"}, {"type", "symlink"}, {"target", "../../x"}}})},
        {"link through a link", json::array({{{"name", "s"}, {"type", "symlink"}, {"target", "."}},
                                             {{"name", "t"}, {"type", "symlink"}, {"target", "s/.."}}})},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const auto bytes = testing::make_tar_gz(dir.path(), c.entries);
        EXPECT_FALSE(inspect_archive(bytes).ok()) << c.what;
        const std::string dest = dir.file("out");
        fs::create_directory(dest);
        auto ok = unpack_archive(bytes, dest);
        // Stops the test here if unpacking succeeded, since the next line reads an error that
        // would not exist.
        ASSERT_FALSE(ok.ok()) << c.what;
        // The wording matters: it tells a refused entry from another failure, such as a damaged
        // archive or a missing destination.
        EXPECT_NE(ok.error().find("unsafe archive entry"), std::string::npos) << c.what << ": " << ok.error();
        // The destination is dir/out, so "../evil" and "bin/../../evil" would both land at
        // dir/evil.
        EXPECT_FALSE(fs::exists(dir.path() + "/evil")) << c.what;
    }
}

TEST(TarUnpack, NeverWritesThroughALinkItMade) {
    testing::TempDir dir;
    fs::create_directory(dir.file("outside"));
    // The link itself stays inside ("." from the root); the file behind it must not be
    // written through the link, and a second entry of the same name is refused.
    const auto bytes = testing::make_tar_gz(
        dir.path(), json::array({{{"name", "d"}, {"type", "symlink"}, {"target", "."}},
                                 {{"name", "d/file"}, {"data", "x"}}}));
    const std::string dest = dir.file("out");
    fs::create_directory(dest);
    auto ok = unpack_archive(bytes, dest);
    ASSERT_FALSE(ok.ok());
    // With d pointing at ".", writing "d/file" through the link would have created out/file.
    EXPECT_FALSE(fs::exists(dest + "/file"));

    const auto twice = testing::make_tar_gz(
        dir.path(), json::array({{{"name", "f"}, {"data", "one"}}, {{"name", "f"}, {"data", "two"}}}));
    const std::string dest2 = dir.file("out2");
    fs::create_directory(dest2);
    EXPECT_FALSE(unpack_archive(twice, dest2).ok());
    // The first entry's text survives: the second is refused without truncating the file, and the
    // failure does not remove what was already unpacked.
    EXPECT_EQ(testing::read_text(dest2 + "/f"), "one");
}

TEST(TarUnpack, EnforcesItsLimitsAndRefusesOtherData) {
    testing::TempDir dir;
    const auto bytes = testing::make_tar_gz(
        dir.path(), json::array({{{"name", "a"}, {"data", std::string(1000, 'a')}}, {{"name", "b"}, {"data", "b"}}}));
    // The contents are 1000 + 1 = 1001 bytes in two entries. A limit of 999 bytes fails, and so
    // does a limit of one entry; exactly 1001 and 2 pass, so both limits are inclusive.
    EXPECT_FALSE(inspect_archive(bytes, ArchiveLimits{999, 100, 4096}).ok());
    EXPECT_FALSE(inspect_archive(bytes, ArchiveLimits{1 << 20, 1, 4096}).ok());
    EXPECT_TRUE(inspect_archive(bytes, ArchiveLimits{1001, 2, 4096}).ok());
    EXPECT_FALSE(inspect_archive("not an archive at all").ok());
    // Half of the compressed bytes still begins like a proper archive, so the early end itself has
    // to be reported as an error.
    EXPECT_FALSE(inspect_archive(bytes.substr(0, bytes.size() / 2)).ok());
}

}  // namespace
}  // namespace kestil::archive
