// Writing auto-tag snapshots from library.db into the sidecars, folder by folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "files.h"
#include "library/schema.h"
#include "tests/support/temp_dir.h"
#include "userdata/sidecar/persist_auto_tags.h"
#include "userdata/sidecar/reader.h"

namespace kestil::sidecar {
namespace {

namespace fs = std::filesystem;

// Three folders under one photo directory and a library.db that knows them. Members are
// initialised in declaration order, so data must stay above paths, and photos above the folder
// strings built from it.
struct Library {
    testing::TempDir data;
    testing::TempDir photos;
    DataPaths paths = data_paths(data.path());
    std::string folder_a = photos.path() + "/a";
    std::string folder_b = photos.path() + "/b";
    std::string folder_bad = photos.path() + "/bad";

    Library() {
        for (const auto& f : {folder_a, folder_b, folder_bad}) fs::create_directory(f);
        auto conn = db::open_library_db(paths.library_db);
        EXPECT_TRUE(conn);
        // Media 10, 11 and 14 belong to folder a, 12 to folder b and 13 to the bad folder; the
        // tests pick ids by this layout.
        std::string sql =
            "INSERT INTO folder(id,path,name,sort_key) VALUES (1,'" + folder_a + "','a','a'),(2,'" + folder_b +
            "','b','b'),(3,'" + folder_bad +
            "','bad','bad');"
            "INSERT INTO media(id,folder_id,filename,kind,size,mtime,width,height) VALUES "
            "(10,1,'x.jpg',0,1,1,1,1),(11,1,'y.jpg',0,1,1,1,1),(12,2,'z.jpg',0,1,1,1,1),(13,3,'w.jpg',0,1,1,1,1),"
            "(14,1,'no-snapshot.jpg',0,1,1,1,1);";
        EXPECT_TRUE(conn->exec(sql));
    }
};

// The first two numbers are derived from the id, 10 giving 10 and 100, so a snapshot stored under
// another photo's name fails the comparison.
AutoTagSnapshot snapshot_for(std::int64_t id) { return AutoTagSnapshot{id, id * 10, "m", 6, {{"c", 0.5f, ReviewStatus::Accepted}}}; }

Result<std::optional<AutoTagSnapshot>> lookup(db::Connection&, std::int64_t id) {
    // Success with an empty optional means that the photo has no snapshot, which is a different
    // answer from an error.
    if (id == 14) return std::optional<AutoTagSnapshot>{};
    return std::optional<AutoTagSnapshot>(snapshot_for(id));
}

TEST(PersistAutoTags, WritesEachFolderAndNamesTheOnesThatFailed) {
    Library lib;
    testing::write_text(testing::sidecar_of(lib.folder_bad), "{broken");

    // The ids are unsorted and mix folders. 999 has no media row and 14 has no snapshot, and
    // neither counts as a failure. 13 lies in the folder with the unparsable sidecar, which is
    // reported by path while the other folders are still written.
    auto failed = persist_auto_tags_to_sidecar(lib.paths, {11, 10, 999, 14, 12, 13}, lookup);
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ(*failed, std::vector<std::string>{lib.folder_bad});
    EXPECT_EQ(testing::read_text(testing::sidecar_of(lib.folder_bad)), "{broken");

    auto a = read_sidecar_auto_tags(lib.folder_a);
    ASSERT_TRUE(a);
    // Equality also shows that no-snapshot.jpg got no entry.
    NamedAutoTags expected_a = {{"x.jpg", snapshot_for(10)}, {"y.jpg", snapshot_for(11)}};
    EXPECT_EQ(*a, expected_a);
    auto b = read_sidecar_auto_tags(lib.folder_b);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, (NamedAutoTags{{"z.jpg", snapshot_for(12)}}));
}

TEST(PersistAutoTags, LookupFailureWritesNothing) {
    Library lib;
    auto failing = [](db::Connection&, std::int64_t id) -> Result<std::optional<AutoTagSnapshot>> {
        // The failing id lies in folder b, while the last check looks at folder a: one failed
        // lookup must keep even a folder whose own lookups succeed from being written.
        if (id == 12) return err("database is locked");
        return std::optional<AutoTagSnapshot>(snapshot_for(id));
    };
    auto r = persist_auto_tags_to_sidecar(lib.paths, {10, 12}, failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "database is locked");
    EXPECT_FALSE(fs::exists(testing::sidecar_of(lib.folder_a)));
}

}  // namespace
}  // namespace kestil::sidecar
