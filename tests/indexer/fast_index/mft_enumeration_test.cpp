// The enumeration of fixture images equals the fixture's own list of files: paths, sizes, times
// and record numbers, through nested folders, hard links, long and Unicode names, deleted records
// and attribute lists.
#include <gtest/gtest.h>

#include "indexer/fast_index/enumerate_mft.h"
#include "indexer/fast_index/mft_record.h"
#include "tests/indexer/fast_index/ntfs_test_image.h"

namespace kestil::fast_index::testing {
namespace {

constexpr std::int64_t kT = 1700000000123456700;  // NTFS keeps 100 ns steps

// Builds the script in the order it has to run: folders before their files, a file before its
// links and its deletion, and the contents of a folder before the folder. Tests compare with the
// list of files the fixture keeps, but some also count on single names and on the total, so a new
// line here may need changes there.
std::string rich_script() {
    std::string s;
    for (const char* d : {"/Photos", "/Photos/2024", "/Photos/2024/Trip", "/Photos/2024/Trip/Day 1", "/Case",
                          "/写真", "/Links", "/Gone", "/Empty"})
        s += mkdir_line(d);
    s += file_line("/root.jpg", 10, kT);
    s += file_line("/Photos/2024/a.jpg", 1234, kT + 100);
    s += file_line("/Photos/2024/Trip/Day 1/IMG 0001.JPG", 70000, kT - 1000000000);
    // An empty file with a time before 1970: the value is negative, and the added 300 keeps it on
    // a 100 ns step.
    s += file_line("/Photos/2024/Trip/notes.txt", 0, -1500000000LL * 1000000000 + 300);
    // One 100 ns step after the start of 1970, the smallest time above zero that NTFS can hold.
    s += file_line("/Photos/2024/Trip/clip.mp4", 300000, 100);
    s += file_line("/Case/a.jpg", 1, kT);
    s += file_line("/Case/A.jpg", 2, kT);
    // The emoji lies outside the 16-bit range, so NTFS stores it as two units that have to be
    // joined again into one character.
    s += file_line("/写真/猫😀.png", 4096, kT);
    // The first accent is a separate combining character and the second is part of its letter.
    // Both must come back as they were written, without being normalised.
    s += file_line("/写真/e\xcc\x81t\xc3\xa9.heic", 17, kT);  // combining and precomposed accents
    // 251 letters and the 4 of the extension make 255, the longest name NTFS allows.
    s += file_line("/" + std::string(251, 'L') + ".jpg", 5, kT);
    s += link_line("/Photos/2024/a.jpg", "/Links/a-again.jpg");
    s += link_line("/Photos/2024/a.jpg", "/Links/a.txt");
    // Deleted: a file, a file with a surviving link, and a folder with its contents.
    s += file_line("/Photos/deleted.jpg", 9, kT);
    s += delete_line("/Photos/deleted.jpg");
    // Only the first name is deleted. The file lives on through its link and must be listed once,
    // as /Links/half.jpg.
    s += file_line("/Photos/half.jpg", 9, kT);
    s += link_line("/Photos/half.jpg", "/Links/half.jpg");
    s += delete_line("/Photos/half.jpg");
    s += file_line("/Gone/x.jpg", 3, kT);
    s += delete_line("/Gone/x.jpg");
    s += delete_line("/Gone");
    // Attribute lists: a file with many long names, and one in many fragments.
    s += file_line("/Links/many.jpg", 77, kT);
    // Each of these names has 204 characters, 408 bytes in UTF-16. Twelve of them take 4896 bytes,
    // far more than a record of 1024, so names have to move to extension records and the file
    // needs an attribute list.
    for (int i = 0; i < 12; ++i)
        s += link_line("/Links/many.jpg", "/Links/" + std::string(200, static_cast<char>('a' + i)) + ".jpg");
    return s;
}

class MftEnumeration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kestil::testing::mkntfs_available()) GTEST_SKIP() << "mkntfs (ntfs-3g) is not installed";
        auto made = kestil::testing::make_ntfs_image(dir_.file("rich.img"), 48, rich_script());
        ASSERT_TRUE(made) << "fixture image";
        image_ = *made;
    }

    // Reads the base record directly and not through the enumeration, so a test can show that the
    // fixture really has the layout it is meant to cover.
    bool has_attribute_list(std::uint64_t record) {
        auto source = open_block_source(image_.path);
        auto volume = NtfsVolume::open(std::move(source).value());
        auto rec = (*volume)->read_record(record);
        for (const auto& a : rec->view.attributes)
            if (a.type == kAttributeList) return true;
        return false;
    }

    std::uint64_t record_of(const std::string& path) {
        for (const auto& f : image_.files)
            if (f.path == path) return f.record;
        // The failure has to be recorded here, because the 0 returned below is also a valid record
        // number, that of the table itself.
        ADD_FAILURE() << path;
        return 0;
    }

    kestil::testing::TempDir dir_;
    NtfsImage image_;
};

TEST_F(MftEnumeration, EveryFileOfTheFixtureWithItsSizeTimeAndRecord) {
    ASSERT_TRUE(has_attribute_list(record_of("/Links/many.jpg"))) << "the fixture must exercise attribute lists";
    const RootRequest root{"/mnt/win", "/"};
    auto got = enumerate_volume(image_.path, std::span(&root, 1));
    ASSERT_TRUE(got) << describe(got.error());
    ASSERT_EQ(got->size(), 1u);
    const auto expected = expected_candidates(image_.files, "/mnt/win");
    // A listing from the volume's root also meets the file system's own files, which the fixture's
    // list does not have.
    EXPECT_EQ(without_system_files((*got)[0], "/mnt/win"), expected);
    // Guards against a fixture that lost files without notice. The names are 1 in the root, 3 for
    // a.jpg with its links, 3 below Trip, 2 in /Case, 2 in /写真, the long one, the surviving
    // half.jpg, and 13 for many.jpg with its links: 26.
    EXPECT_EQ(expected.size(), 26u);
}

TEST_F(MftEnumeration, RootsBelowTheVolumeRootListOnlyTheirOwnFiles) {
    // Results come back in the order of these requests. The root's path is replaced by the mount
    // point, so /Case/A.jpg is reported as /c/A.jpg.
    const std::vector<RootRequest> roots{{"/media/p", "/Photos/2024"}, {"/x/y", "/Links"}, {"/e", "/Empty"},
                                         {"/c", "/Case"}};
    auto got = enumerate_volume(image_.path, roots);
    ASSERT_TRUE(got) << describe(got.error());
    EXPECT_EQ((*got)[0], expected_candidates(image_.files, "/media/p", "/Photos/2024"));
    EXPECT_EQ((*got)[1], expected_candidates(image_.files, "/x/y", "/Links"));
    // An empty folder is a valid root with no files, unlike a missing one, which is an error.
    EXPECT_TRUE((*got)[2].empty());
    // Names that differ only in case are two files: keys are byte-exact.
    ASSERT_EQ((*got)[3].size(), 2u);
    EXPECT_EQ((*got)[3][0].path, "/c/A.jpg");
    EXPECT_EQ((*got)[3][1].path, "/c/a.jpg");
}

// None of the folders 2024, Trip and Day 1 would pass this filter, yet the files in them are
// found.
TEST_F(MftEnumeration, TheNameFilterKeepsFileNamesNotFolders) {
    const RootRequest root{"/m", "/Photos"};
    auto jpegs_only = [](std::string_view name) {
        // The length is tested first because size() - 4 would wrap round for a shorter name and
        // make substr throw.
        return name.size() > 4 && (name.substr(name.size() - 4) == ".jpg" || name.substr(name.size() - 4) == ".JPG");
    };
    auto got = enumerate_volume(image_.path, std::span(&root, 1), jpegs_only);
    ASSERT_TRUE(got) << describe(got.error());
    std::vector<std::string> paths = candidate_paths((*got)[0]);
    // Sorted by bytes, so Trip comes before a.jpg. The other names of a.jpg lie in /Links, outside
    // this root.
    EXPECT_EQ(paths, (std::vector<std::string>{"/m/2024/Trip/Day 1/IMG 0001.JPG", "/m/2024/a.jpg"}));
}

TEST_F(MftEnumeration, ARootThatIsNoFolderOfTheVolumeIsNotInTheCatalogue) {
    // A deleted folder, a file, a folder spelled in the wrong case, and a name that was never
    // there all give the same error.
    for (const char* missing : {"/Gone", "/Photos/2024/a.jpg", "/photos", "/Nowhere"}) {
        const RootRequest root{"/m", missing};
        auto got = enumerate_volume(image_.path, std::span(&root, 1));
        ASSERT_FALSE(got) << missing;
        EXPECT_EQ(got.error().key, keys::kRootNotInCatalog) << missing;
    }
}

TEST_F(MftEnumeration, TheCatalogueKnowsEveryFolderByRecordAndPath) {
    // The root asked for is one deep folder, but the checks below find folders all over the
    // volume: the root is only looked up and does not limit the catalogue.
    auto built = build_mft_catalog(opener_for_path(image_.path), {}, "/Photos/2024/Trip/Day 1");
    ASSERT_TRUE(built) << describe(built.error());
    EXPECT_TRUE(built->root_found);
    const auto& c = built->catalog;
    EXPECT_EQ(c.dir_paths.at(kRootRecord), std::vector<std::string>{"/"});
    for (const char* d : {"/", "/Photos/2024/Trip/Day 1", "/写真", "/Empty"})
        EXPECT_TRUE(catalog_has_dir(c, d)) << d;
    EXPECT_FALSE(catalog_has_dir(c, "/Gone"));
    EXPECT_FALSE(catalog_has_dir(c, "/$Extend")) << "records below 24 are the volume's own";
    EXPECT_FALSE(catalog_has_dir(c, "/root.jpg"));
    EXPECT_FALSE(c.journal.present);  // mkntfs makes no change journal
}

// A file in hundreds of fragments: its runs, and then its name, move to extension records that
// only the attribute list leads to.
TEST(MftEnumerationFragments, AFileWhoseDataAndNameLiveInExtensionRecords) {
    if (!kestil::testing::mkntfs_available()) GTEST_SKIP() << "mkntfs (ntfs-3g) is not installed";
    kestil::testing::TempDir dir;
    // The file of 400 fragments stands between two plain ones, so the comparison at the end also
    // shows that its neighbours are still listed correctly.
    const std::string script = mkdir_line("/P") + file_line("/P/small.jpg", 3, kT) +
                               fragment_line("/P/frag.mp4", 400, kT) + file_line("/P/after.jpg", 5000, kT);
    auto image = kestil::testing::make_ntfs_image(dir.file("frag.img"), 16, script, {"-c", "4096"});
    ASSERT_TRUE(image);
    std::uint64_t frag = 0;
    for (const auto& f : image->files)
        if (f.path == "/P/frag.mp4") frag = f.record;
    auto volume = NtfsVolume::open(std::move(open_block_source(image->path)).value());
    ASSERT_TRUE(volume);
    auto rec = (*volume)->read_record(frag);
    ASSERT_TRUE(rec && rec->valid);
    // Both are needed for the test to mean anything: a list in the base record, and no name there,
    // so that the name can be reached only through the list.
    bool list = false, name_here = false;
    for (const auto& a : rec->view.attributes) {
        list = list || a.type == kAttributeList;
        name_here = name_here || a.type == kFileName;
    }
    ASSERT_TRUE(list);
    ASSERT_FALSE(name_here) << "the fixture should push the name out of the base record";

    const RootRequest root{"/f", "/"};
    auto got = enumerate_volume(image->path, std::span(&root, 1));
    ASSERT_TRUE(got) << describe(got.error());
    EXPECT_EQ(without_system_files((*got)[0], "/f"), expected_candidates(image->files, "/f"));
}

TEST(MftCatalogLookup, CollectTakesExactlyTheEntriesInsideTheRoot) {
    MftCatalog c;
    // These are chosen for their sort order. A space and a dot come before the slash and 0 comes
    // after it, so "/a b/x" and "/a.b" sort between "/a" and "/a/x", and "/a0" follows "/a/y/z".
    // Comparing with the bare prefix "/a" would take them all.
    for (const char* p : {"/a", "/a b/x", "/a/x", "/a/y/z", "/a0", "/a.b", "/b"}) c.entries.push_back({p, 0, 0, {}});
    c.entries = build_catalog_entries(std::move(c.entries));
    auto paths = [&](const char* root) {
        std::vector<std::string> out;
        for (const auto* e : collect_catalog_entries(c, root)) out.push_back(e->path);
        return out;
    };
    // The entry "/a" is the root itself and not inside it, so it is left out.
    EXPECT_EQ(paths("/a"), (std::vector<std::string>{"/a/x", "/a/y/z"}));
    EXPECT_EQ(paths("/a/"), (std::vector<std::string>{"/a/x", "/a/y/z"}));
    // All seven entries begin with a slash, so the volume's root takes every one.
    EXPECT_EQ(paths("/").size(), 7u);
    EXPECT_TRUE(paths("/c").empty());
}

TEST(MftCatalogLookup, EntriesAreSortedByBytesAndEachPathOnce) {
    // "/b" is given twice with the same record and must remain once. In bytes, B is 0x42, a is
    // 0x61 and the accented letter starts with 0xC3, which gives the order expected below whatever
    // the locale.
    auto entries = build_catalog_entries({{"/b", 1, 0, {}}, {"/B", 2, 0, {}}, {"/a", 3, 0, {}}, {"/b", 1, 0, {}},
                                          {"/\xc3\xa9", 4, 0, {}}});
    std::vector<std::string> paths;
    for (const auto& e : entries) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/B", "/a", "/b", "/\xc3\xa9"}));
}

}  // namespace
}  // namespace kestil::fast_index::testing
