// The release archive as scripts/package-release.sh makes it from this build's install
// target: our unpacker takes it, the tree has the program, its launcher and icon and the
// release marker, and an installation of it can update itself. A version other than the one
// the program was built as is refused: the installation would report the older one and be
// offered the same release again.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/update/install_tree.h"
#include "app_version.h"
#include "common/path_key.h"
#include "platform/archive/tar_unpack.h"
#include "platform/process/child_process.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

namespace kestil::app::update {
namespace {

namespace fs = std::filesystem;

// This test runs as <build>/tests/app/test_app.
std::string build_dir() {
    return parent_path(parent_path(parent_path(*platform::current_executable_path())));
}

Result<platform::ProcessRun> package(const std::string& version, const std::string& out) {
    return platform::run_process(
        {"/bin/bash", {std::string(KESTIL_SOURCE_DIR) + "/scripts/package-release.sh", build_dir(), version, out}}, {});
}

TEST(ReleaseArchive, PackagedInstallTreeUnpacksIntoAnUpdatableInstallation) {
    testing::TempDir dir;
    auto run = package(kAppVersion, dir.path());
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->exit_code, 0u) << std::string(run->err.begin(), run->err.end());
    const std::string archive_path(run->out.begin(), run->out.end() - 1);
    const std::string bytes = testing::read_text(archive_path);
    ASSERT_FALSE(bytes.empty()) << archive_path;

    const std::string root = dir.file("opt/kestil");
    fs::create_directories(root);
    auto unpacked = archive::unpack_archive(bytes, root);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error();
    EXPECT_TRUE(platform::is_executable_file(root + "/bin/kestil"));
    EXPECT_EQ(testing::read_text(root + "/share/kestil/release-version"), std::string(kAppVersion) + "\n");
    EXPECT_TRUE(fs::is_regular_file(root + "/share/icons/hicolor/scalable/apps/kestil.svg"));
    const std::string desktop = root + "/share/applications/kestil.desktop";
    EXPECT_NE(testing::read_text(desktop).find("\nExec=kestil\n"), std::string::npos);
    auto validated = platform::run_process({"/usr/bin/desktop-file-validate", {desktop}}, {});
    ASSERT_TRUE(validated.ok()) << validated.error();
    EXPECT_EQ(validated->exit_code, 0u) << std::string(validated->out.begin(), validated->out.end());

    auto tree = locate_install_tree(root + "/bin/kestil");
    ASSERT_TRUE(tree.ok()) << tree.error();
    EXPECT_EQ(tree->root, root);
    EXPECT_EQ(tree->program_name, "kestil");
    // The same program installed without the marker (a shared prefix) never replaces itself.
    fs::remove(root + "/share/kestil/release-version");
    EXPECT_FALSE(locate_install_tree(root + "/bin/kestil").ok());
}

TEST(ReleaseArchive, AVersionOtherThanTheProgramsIsRefused) {
    testing::TempDir dir;
    for (const std::string& version : std::vector<std::string>{"9.9.9", std::string(kAppVersion) + ".1", "0.0.1"}) {
        auto run = package(version, dir.path());
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_EQ(run->exit_code, 2u) << version;
        EXPECT_EQ(std::string(run->err.begin(), run->err.end()),
                  "the program in " + build_dir() + " is version " + kAppVersion + ", not " + version +
                      ": set the version in ui/package.json and build again\n");
        EXPECT_TRUE(run->out.empty());
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace kestil::app::update
