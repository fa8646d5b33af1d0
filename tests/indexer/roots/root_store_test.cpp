// Loading and saving the root list against a real library.db and roots.json in a temporary
// data directory.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "indexer/roots/root_store.h"
#include "library/db.h"
#include "library/store/roots/root_rows.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"

namespace kestil::roots {
namespace {

namespace fs = std::filesystem;

struct DataDir {
    testing::TempDir dir;
    DataPaths paths = data_paths(dir.path());
    db::Connection conn = testing::open_test_library(dir.path());

    void write_file(const std::string& text) const { std::ofstream(paths.roots_json, std::ios::binary) << text; }
    std::optional<std::string> file() const {
        std::ifstream in(paths.roots_json, std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void insert_root_row(const std::string& path, const std::string& policy_sql) {
        ASSERT_TRUE(conn.exec("INSERT INTO root(path, policy) VALUES ('" + path + "', " + policy_sql + ")").ok());
    }
    std::vector<std::pair<std::string, std::int64_t>> table() {
        std::vector<std::pair<std::string, std::int64_t>> rows;
        auto st = conn.prepare("SELECT path, policy FROM root ORDER BY id");
        while (*st->step() == db::Step::Row) rows.emplace_back(st->column_text(0), st->column_int(1));
        return rows;
    }
    // Makes every later insert into table root fail inside the save's transaction.
    void break_root_inserts() {
        ASSERT_TRUE(conn.exec("CREATE TRIGGER refuse BEFORE INSERT ON root BEGIN SELECT RAISE(ABORT, 'refused by test'); END")
                        .ok());
    }
};

using List = std::vector<RootSetting>;

TEST(LoadRoots, ReadsTheFileInEitherFormAndIgnoresAFileItCannotUse) {
    struct Case {
        const char* name;
        std::string text;
        List want;
    };
    const List table_only = {{"/t", RootPolicy::Once}};
    const Case cases[] = {
        {"bare array", R"(["/d/pics"])", {{"/d/pics", RootPolicy::Always}, {"/t", RootPolicy::Once}}},
        {"manifest with unknown keys",
         R"({"roots":[{"x":1,"policy":"excluded","path":"/m"}],"extra":true,"version":7})",
         {{"/m", RootPolicy::Excluded}, {"/t", RootPolicy::Once}}},
        {"array form", R"([1,[["/a","once"]]])", {{"/a", RootPolicy::Once}, {"/t", RootPolicy::Once}}},
        {"unknown policy word", R"({"version":1,"roots":[{"path":"/a","policy":"weekly"}]})", table_only},
        {"missing version", R"({"roots":[]})", table_only},
        {"not JSON", "{", table_only},
        {"empty", "", table_only},
        {"trailing text", R"({"version":1,"roots":[]} x)", table_only},
    };
    for (const auto& c : cases) {
        DataDir d;
        d.insert_root_row("/t", "1");
        d.write_file(c.text);
        auto loaded = load_roots(d.paths);
        ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error();
        EXPECT_EQ(*loaded, c.want) << c.name;
    }
}

TEST(LoadRoots, FileWinsOverTableAndTablePoliciesMapFromIntegers) {
    DataDir d;
    d.insert_root_row("/photos", "0");
    d.insert_root_row("/r0", "0");
    d.insert_root_row("/r1", "1");
    d.insert_root_row("/r2", "2");
    d.insert_root_row("/r7", "7");
    d.write_file(R"({"version":1,"roots":[{"path":"/photos/","policy":"always"}]})");
    auto loaded = load_roots(d.paths);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, (List{{"/photos/", RootPolicy::Always},
                             {"/r0", RootPolicy::Excluded},
                             {"/r1", RootPolicy::Once},
                             {"/r2", RootPolicy::Always},
                             {"/r7", RootPolicy::Always}}));
}

TEST(LoadRoots, ARowWhosePolicyIsNotAnIntegerFailsTheLoad) {
    for (const char* policy : {"'abc'", "1.5"}) {
        DataDir d;
        d.write_file(R"(["/fine"])");
        d.insert_root_row("/x", policy);
        auto loaded = load_roots(d.paths);
        ASSERT_FALSE(loaded.ok()) << policy;
        EXPECT_NE(loaded.error().find("index: 1, name: policy"), std::string::npos) << loaded.error();
    }
}

TEST(SaveRoots, StoresCanonicalDeduplicatedSortedListInBothCopies) {
    DataDir d;
    ASSERT_TRUE(save_roots(d.paths, {{"/z/a", RootPolicy::Always},
                                      {"/y/", RootPolicy::Once},
                                      {"//z/./a/", RootPolicy::Excluded},  // same folder as the first
                                      {"/y/sub/..", RootPolicy::Always},
                                      {"/a\"b\\c", RootPolicy::Excluded}})
                    .ok());
    EXPECT_EQ(*d.file(),
              "{\n"
              "  \"version\": 1,\n"
              "  \"roots\": [\n"
              "    {\n"
              "      \"path\": \"/a\\\"b\\\\c\",\n"
              "      \"policy\": \"excluded\"\n"
              "    },\n"
              "    {\n"
              "      \"path\": \"/y\",\n"
              "      \"policy\": \"once\"\n"
              "    },\n"
              "    {\n"
              "      \"path\": \"/z/a\",\n"
              "      \"policy\": \"always\"\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(d.table(), (std::vector<std::pair<std::string, std::int64_t>>{{"/a\"b\\c", 0}, {"/y", 1}, {"/z/a", 2}}));
    auto loaded = load_roots(d.paths);
    EXPECT_EQ(*loaded, (List{{"/a\"b\\c", RootPolicy::Excluded}, {"/y", RootPolicy::Once}, {"/z/a", RootPolicy::Always}}));
    // No temporary file is left next to it.
    for (const auto& entry : fs::directory_iterator(d.dir.path()))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(SaveRoots, EmptyListWritesEmptyArrayAndLeavesManagedFlags) {
    DataDir d;
    d.insert_root_row("/old", "2");
    testing::insert_folder(d.conn, "/old/a", 0);
    testing::insert_folder(d.conn, "/old/b", 1);
    ASSERT_TRUE(save_roots(d.paths, {}).ok());
    EXPECT_EQ(*d.file(), "{\n  \"version\": 1,\n  \"roots\": []\n}");
    EXPECT_TRUE(d.table().empty());
    EXPECT_EQ(testing::managed_by_path(d.conn), (std::map<std::string, int>{{"/old/a", 0}, {"/old/b", 1}}));
}

TEST(SaveRoots, ManagedFlagsFollowTheGoverningRootOfNestedRoots) {
    DataDir d;
    for (const char* f : {"/p", "/p/public", "/p/private", "/p/private/x", "/p/private/keep", "/p/private/keep/y",
                          "/elsewhere"})
        testing::insert_folder(d.conn, f, 1);
    const std::int64_t unmanaged_elsewhere = testing::insert_folder(d.conn, "/hidden", 0);
    (void)unmanaged_elsewhere;

    ASSERT_TRUE(save_roots(d.paths, {{"/p", RootPolicy::Always},
                                      {"/p/private", RootPolicy::Excluded},
                                      {"/p/private/keep", RootPolicy::Once}})
                    .ok());
    const std::map<std::string, int> excluded = {{"/p", 1},           {"/p/public", 1},        {"/p/private", 0},
                                                 {"/p/private/x", 0}, {"/p/private/keep", 1}, {"/p/private/keep/y", 1},
                                                 {"/elsewhere", 1},   {"/hidden", 0}};
    EXPECT_EQ(testing::managed_by_path(d.conn), excluded);

    // The excluded root becomes a once root: its folders return to the library.
    ASSERT_TRUE(save_roots(d.paths, {{"/p", RootPolicy::Always}, {"/p/private", RootPolicy::Once}}).ok());
    auto flags = testing::managed_by_path(d.conn);
    EXPECT_EQ(flags["/p/private"], 1);
    EXPECT_EQ(flags["/p/private/x"], 1);
    EXPECT_EQ(flags["/hidden"], 0);
}

TEST(SaveRoots, ExcludingARootKeepsEveryRowAndUserColumn) {
    DataDir d;
    auto folder = testing::insert_folder(d.conn, "/p/a");
    auto media = testing::insert_media(d.conn, folder, "x.jpg");
    ASSERT_TRUE(d.conn.exec("INSERT INTO tag(media_id, name) VALUES (" + std::to_string(media) + ", 'sea')").ok());
    ASSERT_TRUE(save_roots(d.paths, {{"/p", RootPolicy::Excluded}}).ok());
    ASSERT_TRUE(save_roots(d.paths, {{"/p", RootPolicy::Always}}).ok());
    EXPECT_EQ(*d.conn.query_int("SELECT count(*) FROM media"), 1);
    EXPECT_EQ(*d.conn.query_int("SELECT rating FROM media"), 3);
    EXPECT_EQ(*d.conn.query_int("SELECT count(*) FROM tag"), 1);
    EXPECT_EQ(testing::managed_by_path(d.conn)["/p/a"], 1);
}

// The file system recorded at a root's last good scan is what tells its disk going away from its
// folder being emptied: a save keeps it for every root that stays, whatever else changes.
TEST(SaveRoots, RootsThatStayKeepTheVolumeOfTheirLastGoodScan) {
    DataDir d;
    ASSERT_TRUE(save_roots(d.paths, {{"/p", RootPolicy::Always}, {"/q", RootPolicy::Always}}).ok());
    ASSERT_TRUE(store::roots::record_root_volume(d.conn, "/p", {2049, "/p"}).ok());
    ASSERT_TRUE(store::roots::record_root_volume(d.conn, "/q", {2050, "/"}).ok());
    ASSERT_TRUE(save_roots(d.paths, {{"/a", RootPolicy::Once}, {"/p", RootPolicy::Once}}).ok());
    using Volume = std::optional<store::roots::RootVolume>;
    EXPECT_EQ(*store::roots::recorded_root_volume(d.conn, "/p"), Volume(store::roots::RootVolume{2049, "/p"}));
    EXPECT_EQ(*store::roots::recorded_root_volume(d.conn, "/a"), Volume());
    // A root that left the list loses its record, so that adding it again starts afresh.
    ASSERT_TRUE(save_roots(d.paths, {{"/p", RootPolicy::Always}, {"/q", RootPolicy::Always}}).ok());
    EXPECT_EQ(*store::roots::recorded_root_volume(d.conn, "/q"), Volume());
    EXPECT_EQ(*store::roots::recorded_root_volume(d.conn, "/p"), Volume(store::roots::RootVolume{2049, "/p"}));
}

TEST(SaveRoots, ExcludingTheOriginalsFolderPromotesAManagedCopy) {
    DataDir d;
    auto originals = testing::insert_folder(d.conn, "/old/dir");
    auto copies = testing::insert_folder(d.conn, "/new/dir");
    auto original = testing::insert_media(d.conn, originals, "a.jpg");
    auto copy = testing::insert_media(d.conn, copies, "a.jpg", 0, original);
    ASSERT_TRUE(save_roots(d.paths, {{"/new", RootPolicy::Always}, {"/old", RootPolicy::Excluded}}).ok());
    EXPECT_EQ(testing::duplicate_of(d.conn, copy), std::nullopt);
    EXPECT_EQ(testing::duplicate_of(d.conn, original), copy);
}

TEST(SaveRoots, PathThatCannotBeMadeCanonicalWritesNothing) {
    DataDir d;
    d.write_file(R"(["/kept"])");
    auto saved = save_roots(d.paths, {{"/fine", RootPolicy::Always}, {"", RootPolicy::Once}});
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().find("cannot make an empty path absolute"), std::string::npos);
    EXPECT_EQ(*d.file(), R"(["/kept"])");
    EXPECT_TRUE(d.table().empty());
}

TEST(SaveRoots, FailedDatabaseStepPutsTheFileBackAsItWas) {
    {
        DataDir d;  // no roots.json before: none after
        d.break_root_inserts();
        auto saved = save_roots(d.paths, {{"/a", RootPolicy::Always}});
        ASSERT_FALSE(saved.ok());
        EXPECT_NE(saved.error().find("refused by test"), std::string::npos) << saved.error();
        EXPECT_FALSE(d.file().has_value());
    }
    {
        DataDir d;  // an earlier file comes back byte for byte, the table and flags are untouched
        d.write_file("[\"/before\"]  ");
        d.insert_root_row("/before", "2");
        testing::insert_folder(d.conn, "/a/x", 1);
        d.break_root_inserts();
        ASSERT_FALSE(save_roots(d.paths, {{"/a", RootPolicy::Excluded}}).ok());
        EXPECT_EQ(*d.file(), "[\"/before\"]  ");
        EXPECT_EQ(d.table(), (std::vector<std::pair<std::string, std::int64_t>>{{"/before", 2}}));
        EXPECT_EQ(testing::managed_by_path(d.conn)["/a/x"], 1);
    }
}

// Runs in its own process: the poisoned mark lasts for the rest of the process.
TEST(SaveRootsDeathTest, PoisonedWriterLockFailsAndRestoresTheFile) {
    DataDir d;
    d.write_file(R"(["/before"])");
    EXPECT_EXIT(
        {
            db::library_writer_lock().poison();
            auto saved = save_roots(d.paths, {{"/a", RootPolicy::Always}});
            bool failed = !saved.ok() && saved.error() == db::kWriterLockPoisonedDisplay;
            std::exit(failed && d.file() == R"(["/before"])" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SaveRoots, UnwritableFileLeavesTheDatabaseUntouched) {
    DataDir d;
    d.insert_root_row("/before", "2");
    fs::create_directory(d.paths.roots_json);  // a directory where the file belongs
    auto saved = save_roots(d.paths, {{"/a", RootPolicy::Always}});
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(fs::is_directory(d.paths.roots_json));
    EXPECT_EQ(d.table(), (std::vector<std::pair<std::string, std::int64_t>>{{"/before", 2}}));
}

}  // namespace
}  // namespace kestil::roots
