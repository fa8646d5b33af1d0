// The folders of a fast-index listing completed from what the library knows: a known file the
// candidates missed comes back when it is still a regular media file reachable through real
// directories, in a folder a scan lists at all (not hidden, not in a nested root).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "indexer/scan/fast_index_groups.h"
#include "tests/indexer/scan/scan_fixture.h"

namespace kestil::indexer {
namespace {

using kestil::testing::ScanFixture;

// A media row for `name` in `folder`, as an earlier scan would have left it.
void know(db::Connection& lib, const std::string& folder, const std::string& name) {
    auto id = ensure_folder_row(lib, folder);
    ASSERT_TRUE(id.ok()) << id.error();
    auto st = lib.prepare("INSERT INTO media(folder_id, filename, kind, size, mtime, width, height) "
                          "VALUES (?1, ?2, 0, 1, 1, 1, 1)");
    ASSERT_TRUE(st.ok());
    st->bind(1, *id).bind(2, name);
    ASSERT_TRUE(st->run().ok()) << folder << "/" << name;
}

std::map<std::string, std::vector<std::string>> names_by_folder(const std::vector<FolderListing>& groups) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& g : groups) {
        auto& names = out[g.folder_path];
        for (const auto& r : g.records) names.push_back(r.filename);
    }
    return out;
}

TEST(FastIndexGroups, KnownFilesStillOnDiskComeBackAndTheRestStayOut) {
    ScanFixture f;
    namespace fs = std::filesystem;
    f.write_photo("r.jpg");
    f.write_photo("a/x.jpg");
    f.write_photo("a/y.jpg", "2021:05:06 07:08:09", "Cam", 1500000000);
    f.write_text("a/notes.txt", "not a photo");
    fs::create_directories(f.path("a/w.jpg"));  // a directory named like a photo
    f.write_photo("a/sub/z.jpg");
    f.write_text("b", "a file where a folder was");
    fs::create_directory_symlink(f.path("a"), f.path("c"));  // a link where a folder was
    f.write_photo(".cache/h.jpg");
    f.write_photo("phone/p.jpg");

    struct Known {
        const char* folder;  // relative to the root; "" is the root
        std::vector<std::string> names;
    };
    const std::vector<Known> known = {
        {"", {"r.jpg"}},
        {"a", {"x.jpg", "y.jpg", "gone.jpg", "w.jpg", "notes.txt"}},
        {"a/sub", {"z.jpg"}},
        {"b", {"q.jpg"}},
        {"c", {"x.jpg"}},
        {".cache", {"h.jpg"}},
        {"phone", {"p.jpg"}},
    };
    auto lib = f.open();
    for (const auto& k : known)
        for (const auto& name : k.names)
            know(lib, std::string(k.folder).empty() ? f.root() : f.path(k.folder), name);
    const std::vector<roots::RootSetting> roots = {{f.root(), roots::RootPolicy::Always},
                                                   {f.path("phone"), roots::RootPolicy::Always}};

    for (const bool timing : {false, true}) {
        // The candidates listed x.jpg of "a" alone.
        std::vector<FolderListing> groups = {FolderListing{f.path("a"), {}}};
        groups[0].records.push_back(FileRecord{});
        groups[0].records[0].filename = "x.jpg";

        auto checks_ns = complete_fast_index_groups(lib, f.root(), roots, groups, timing);
        ASSERT_TRUE(checks_ns.ok()) << checks_ns.error();
        if (timing) EXPECT_GT(*checks_ns, 0u);
        else EXPECT_EQ(*checks_ns, 0u);

        const std::map<std::string, std::vector<std::string>> expected = {
            {f.root(), {"r.jpg"}},
            {f.path("a"), {"x.jpg", "y.jpg"}},
            {f.path("a/sub"), {"z.jpg"}},
        };
        EXPECT_EQ(names_by_folder(groups), expected) << "timing " << timing;
        ASSERT_EQ(groups.size(), 3u);
        EXPECT_EQ(groups[0].folder_path, f.root()) << "sorted by folder path";
        EXPECT_EQ(groups[1].folder_path, f.path("a"));
        EXPECT_EQ(groups[2].folder_path, f.path("a/sub"));
        // A record added back carries what the disk says of the file.
        ASSERT_EQ(groups[1].records.size(), 2u);
        EXPECT_EQ(groups[1].records[1].mtime, 1500000000);
        EXPECT_EQ(groups[1].records[1].size, static_cast<std::int64_t>(fs::file_size(f.path("a/y.jpg"))));
    }
}

TEST(FastIndexGroups, ARootThatIsGoneIsAnError) {
    ScanFixture f;
    auto lib = f.open();
    std::vector<FolderListing> groups;
    auto r = complete_fast_index_groups(lib, f.path("missing"), {}, groups, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(f.path("missing") + ": ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace kestil::indexer
