// Root validation and the NTFS volume test over a mount table written by the test: an image file
// "mounted" (as ntfs-3g mounts a file) on a folder of the test's own, so every case can be made
// without mounting anything. The real mount is tested in fast_index_mount_test.cpp.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "common/i18n.h"
#include "indexer/fast_index/enumerate_mft.h"
#include "indexer/fast_index/helper_side.h"
#include "indexer/fast_index/volume_checks.h"
#include "tests/indexer/fast_index/ntfs_test_image.h"

namespace kestil::fast_index::testing {
namespace {

constexpr std::int64_t kT = 1650000000000000000;

class FakeMounts : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kestil::testing::mkntfs_available()) GTEST_SKIP() << "mkntfs (ntfs-3g) is not installed";
        std::string s;
        for (const char* d : {"/Photos", "/Photos/2024", "/Photos/usb", "/Other"}) s += mkdir_line(d);
        s += file_line("/Photos/2024/a.jpg", 10, kT) + file_line("/Photos/b.txt", 2, kT) +
             file_line("/Photos/usb/hidden.jpg", 3, kT) + file_line("/Other/c.jpg", 20, kT);
        auto made = kestil::testing::make_ntfs_image(dir_.file("v.img"), 8, s);
        ASSERT_TRUE(made);
        image_ = *made;
        mnt_ = dir_.file("mnt");
        for (const char* d :
             {"", "/Photos", "/Photos/2024", "/Photos/usb", "/Other", "/NotOnTheVolume", "/2024", "/usb", "/photos"})
            std::filesystem::create_directories(mnt_ + d);
        struct stat st {};
        ASSERT_EQ(::stat(mnt_.c_str(), &st), 0);
        dev_ = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
        config_.mountinfo_path = dir_.file("mountinfo");
    }

    // One mount table line for the test folder.
    std::string line(const std::string& fs, const std::string& source, const std::string& super_options,
                     const std::string& root = "/", const std::string& mount_point = "") const {
        return "40 28 " + dev_ + " " + root + " " + (mount_point.empty() ? mnt_ : mount_point) +
               " ro,relatime shared:1 - " + fs + " " + source + " " + super_options + "\n";
    }

    void mounts(const std::string& text) { std::ofstream(config_.mountinfo_path) << "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n" << text; }
    void ntfs_3g_file_mount(bool read_only = true) {
        mounts(line("fuse", image_.path, std::string(read_only ? "ro" : "rw") + ",user_id=0,group_id=0,allow_other"));
    }

    // The test folder lies on the machine's own file system: nothing to flush there.
    EnumerateOptions options_() const {
        EnumerateOptions o;
        o.volume = config_;
        o.sync_before_walk = false;
        return o;
    }

    kestil::testing::TempDir dir_;
    NtfsImage image_;
    std::string mnt_, dev_;
    VolumeCheckConfig config_;
};

TEST_F(FakeMounts, ARootIsItsDeviceAndItsPathInsideTheVolume) {
    ntfs_3g_file_mount();
    auto root = validate_fast_index_root(mnt_ + "/Photos/2024/", config_);
    ASSERT_TRUE(root) << describe(root.error());
    EXPECT_EQ(root->path, mnt_ + "/Photos/2024");
    EXPECT_EQ(root->device, image_.path);
    EXPECT_EQ(root->device_path, "/Photos/2024");
    EXPECT_EQ(root->mount_point, mnt_);
    EXPECT_TRUE(root->read_only);
    EXPECT_EQ(root->volume_id.rfind("file:", 0), 0u);
    auto volume_root = validate_fast_index_root(mnt_, config_);
    ASSERT_TRUE(volume_root);
    EXPECT_EQ(volume_root->device_path, "/");
    EXPECT_EQ(volume_root->volume_id, root->volume_id);
}

TEST_F(FakeMounts, ABindMountShowsAFolderOfTheVolume) {
    // The volume's /Photos shown at the mount point; a USB stick mounted over /Photos/usb.
    mounts(line("fuse", image_.path, "ro,user_id=0", "/Photos") +
           line("vfat", "/dev/sdz1", "ro", "/", mnt_ + "/usb"));
    auto root = validate_fast_index_root(mnt_ + "/2024", config_);
    ASSERT_TRUE(root) << describe(root.error());
    EXPECT_EQ(root->device_path, "/Photos/2024");
    auto top = validate_fast_index_root(mnt_, config_);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->device_path, "/Photos");
    EXPECT_EQ(top->covered, std::vector<std::string>{"/Photos/usb"});
}

TEST_F(FakeMounts, RootsThatCannotUseTheFastIndexAreRefused) {
    struct Case {
        const char* name;
        std::string table;
        std::string path;
        const char* key;
    };
    std::ofstream(dir_.file("plain.bin")) << "not a device";
    const std::vector<Case> cases = {
        {"network share", line("nfs4", "server:/export", "rw"), mnt_, keys::kLocalRootOnly},
        {"memory file system", line("tmpfs", "tmpfs", "rw"), mnt_, keys::kLocalRootOnly},
        {"FUSE mounted by a user", line("fuse", image_.path, "ro,user_id=1000,group_id=1000"), mnt_,
         keys::kLocalRootOnly},
        {"FUSE without an owner", line("fuseblk", image_.path, "ro"), mnt_, keys::kLocalRootOnly},
        {"kernel driver on something that is not its device", line("ntfs3", image_.path, "ro"), mnt_,
         keys::kLocalRootOnly},
        {"source that does not exist", line("fuse", dir_.file("missing.img"), "ro,user_id=0"), mnt_,
         keys::kLocalRootOnly},
        {"folder that was deleted", line("fuse", image_.path, "ro,user_id=0", "/Photos//deleted"), mnt_,
         keys::kMountRootUnsupported},
        {"no mount shows the path", "", mnt_, keys::kFolderNotMounted},
    };
    for (const auto& c : cases) {
        mounts(c.table);
        auto got = validate_fast_index_root(c.path, config_);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().key, c.key) << c.name << ": " << describe(got.error());
        EXPECT_FALSE(is_ntfs_volume(c.path, config_)) << c.name;
    }
    config_.mountinfo_path = dir_.file("no-such-table");
    auto unreadable = validate_fast_index_root(mnt_, config_);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), keyed_error(keys::kMountPathCheckFailed, "No such file or directory (os error 2)"));
}

// The reason a user reads says what happened, in the user's language, the number kept.
TEST_F(FakeMounts, AMissingFolderIsTheSystemsOwnErrorInTheUsersLanguage) {
    ntfs_3g_file_mount();
    const std::pair<const char*, const char*> cases[] = {
        {"ja", "フォルダーを確認できません: ファイルまたはフォルダーがありません（OS エラー 2）"},
        {"en", "Could not check the folder: No such file or directory (os error 2)"},
    };
    for (const auto& [locale, text] : cases) {
        ASSERT_TRUE(i18n::set_locale(locale).ok());
        auto got = validate_fast_index_root(mnt_ + "/absent", config_);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().key, keys::kRootCheckFailed);
        EXPECT_EQ(fast_index_error_text(got.error()), text);
    }
    (void)i18n::set_locale("ja");
    EXPECT_FALSE(is_ntfs_volume(mnt_ + "/absent", config_));
}

TEST_F(FakeMounts, TheVolumeTestReadsTheBootSector) {
    ntfs_3g_file_mount();
    EXPECT_TRUE(is_ntfs_volume(mnt_ + "/Photos", config_));
    std::vector<std::uint8_t> zeros(1 << 20, 0);
    kestil::testing::write_file_bytes(dir_.file("exfat.img"), zeros);
    mounts(line("fuseblk", dir_.file("exfat.img"), "ro,user_id=0"));
    EXPECT_FALSE(is_ntfs_volume(mnt_ + "/Photos", config_)) << "other FUSE file systems share the types";
    mounts(line("ext4", image_.path, "ro"));
    EXPECT_FALSE(is_ntfs_volume(mnt_ + "/Photos", config_));
}

TEST_F(FakeMounts, AFreshAnswerThenAnswersFromTheCatalogue) {
    ntfs_3g_file_mount();
    CatalogCache cache;
    EnumerateOptions options = options_();
    auto first = enumerate_mft(mnt_ + "/Photos", cache, options);
    ASSERT_TRUE(first) << describe(first.error());
    EXPECT_EQ(candidate_paths(*first), (std::vector<std::string>{mnt_ + "/Photos/2024/a.jpg", mnt_ + "/Photos/b.txt",
                                                                 mnt_ + "/Photos/usb/hidden.jpg"}));
    EXPECT_EQ(cache.size(), 1u);
    auto second = enumerate_mft(mnt_ + "/Other", cache, options);
    ASSERT_TRUE(second) << describe(second.error());
    EXPECT_EQ(*second, expected_candidates(image_.files, mnt_ + "/Other", "/Other"));
    options.keep_file_name = [](std::string_view n) { return n.size() > 4 && n.substr(n.size() - 4) == ".jpg"; };
    CatalogCache media_only;
    auto jpegs = enumerate_mft(mnt_ + "/Photos", media_only, options);
    ASSERT_TRUE(jpegs);
    EXPECT_EQ(jpegs->size(), 2u);
}

TEST_F(FakeMounts, FoldersCoveredByAnotherMountAreLeftOut) {
    mounts(line("fuse", image_.path, "ro,user_id=0") + line("vfat", "/dev/sdz1", "ro", "/", mnt_ + "/Photos/usb"));
    CatalogCache cache;
    EnumerateOptions options = options_();
    auto got = enumerate_mft(mnt_ + "/Photos", cache, options);
    ASSERT_TRUE(got) << describe(got.error());
    EXPECT_EQ(candidate_paths(*got), (std::vector<std::string>{mnt_ + "/Photos/2024/a.jpg", mnt_ + "/Photos/b.txt"}));
}

TEST_F(FakeMounts, TheFoldersBelowTheRootAreThoseAWalkWouldSee) {
    ntfs_3g_file_mount();
    CatalogCache cache;
    std::vector<std::string> folders;
    ASSERT_TRUE(enumerate_mft(mnt_ + "/Photos", cache, options_(), &folders));
    EXPECT_EQ(folders, (std::vector<std::string>{mnt_ + "/Photos/2024", mnt_ + "/Photos/usb"}));
    ASSERT_TRUE(enumerate_mft(mnt_ + "/Photos/2024", cache, options_(), &folders)) << "from the catalogue";
    EXPECT_EQ(folders, std::vector<std::string>{});
    mounts(line("fuse", image_.path, "ro,user_id=0") + line("vfat", "/dev/sdz1", "ro", "/", mnt_ + "/Photos/usb"));
    CatalogCache covered;
    ASSERT_TRUE(enumerate_mft(mnt_ + "/Photos", covered, options_(), &folders));
    EXPECT_EQ(folders, std::vector<std::string>{mnt_ + "/Photos/2024"}) << "another mount covers usb";
}

TEST_F(FakeMounts, AWritableVolumeIsReadAfreshForEveryRequest) {
    ntfs_3g_file_mount(false);
    CatalogCache cache;
    EnumerateOptions options = options_();
    auto first = enumerate_mft(mnt_ + "/Photos", cache, options);
    ASSERT_TRUE(first) << describe(first.error());
    EXPECT_EQ(candidate_paths(*first), (std::vector<std::string>{mnt_ + "/Photos/2024/a.jpg", mnt_ + "/Photos/b.txt",
                                                                 mnt_ + "/Photos/usb/hidden.jpg"}));
    EXPECT_EQ(cache.size(), 0u) << "nothing could tell later whether a catalogue still holds";
    ASSERT_TRUE(kestil::testing::fill_ntfs_image(
        image_.path, file_line("/Photos/new.jpg", 1, kT) + delete_line("/Photos/b.txt") + mkdir_line("/Photos/empty")));
    std::vector<std::string> folders;
    auto second = enumerate_mft(mnt_ + "/Photos", cache, options, &folders);
    ASSERT_TRUE(second) << describe(second.error());
    EXPECT_EQ(candidate_paths(*second), (std::vector<std::string>{mnt_ + "/Photos/2024/a.jpg", mnt_ + "/Photos/new.jpg",
                                                                  mnt_ + "/Photos/usb/hidden.jpg"}));
    EXPECT_EQ(folders, (std::vector<std::string>{mnt_ + "/Photos/2024", mnt_ + "/Photos/empty", mnt_ + "/Photos/usb"}));
}

TEST_F(FakeMounts, AVolumeRemountedWritableIsReadAfresh) {
    ntfs_3g_file_mount();
    CatalogCache cache;
    EnumerateOptions options = options_();
    ASSERT_TRUE(enumerate_mft(mnt_ + "/Photos", cache, options));
    ASSERT_EQ(cache.size(), 1u);
    ntfs_3g_file_mount(false);
    ASSERT_TRUE(kestil::testing::fill_ntfs_image(image_.path, file_line("/Photos/new.jpg", 1, kT)));
    auto got = enumerate_mft(mnt_ + "/Photos", cache, options);
    ASSERT_TRUE(got) << describe(got.error());
    EXPECT_EQ(got->size(), 4u);
    EXPECT_EQ(cache.size(), 0u);
}

TEST_F(FakeMounts, ARootMissingFromTheCatalogueDropsIt) {
    ntfs_3g_file_mount();
    CatalogCache cache;
    EnumerateOptions options = options_();
    auto fresh_miss = enumerate_mft(mnt_ + "/NotOnTheVolume", cache, options);
    ASSERT_FALSE(fresh_miss);
    EXPECT_EQ(fresh_miss.error().key, keys::kRootNotInCatalog);
    EXPECT_EQ(cache.size(), 0u);
    ASSERT_TRUE(enumerate_mft(mnt_ + "/Photos", cache, options));
    auto cached_miss = enumerate_mft(mnt_ + "/NotOnTheVolume", cache, options);
    ASSERT_FALSE(cached_miss);
    EXPECT_EQ(cached_miss.error().key, keys::kRootNotInCatalog);
    EXPECT_EQ(cache.size(), 0u) << "the next request walks again";
}

// A driver that looks names up without regard to case (ntfs3) lets a root be named in another
// case than the volume stores; keys are byte-exact, so such a root is not found and the scanner
// walks it instead.
TEST_F(FakeMounts, ARootNamedInAnotherCaseIsNotInTheCatalogue) {
    ntfs_3g_file_mount();
    CatalogCache cache;
    auto got = enumerate_mft(mnt_ + "/photos", cache, options_());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().key, keys::kRootNotInCatalog);
}

TEST_F(FakeMounts, AnImageWrittenAfterTheWalkIsNoLongerTrusted) {
    ntfs_3g_file_mount();
    CatalogCache cache;
    EnumerateOptions options = options_();
    ASSERT_TRUE(enumerate_mft(mnt_ + "/Photos", cache, options));
    ASSERT_TRUE(kestil::testing::fill_ntfs_image(image_.path, file_line("/Photos/new.jpg", 1, kT)));
    auto stale = enumerate_mft(mnt_ + "/Photos", cache, options);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), keyed_error(keys::kVolumeChanged)) << "what happened, not a journal Linux never keeps";
    EXPECT_EQ(cache.size(), 0u);
    auto again = enumerate_mft(mnt_ + "/Photos", cache, options);
    ASSERT_TRUE(again) << describe(again.error());
    EXPECT_EQ(again->size(), 4u);
}

}  // namespace
}  // namespace kestil::fast_index::testing
