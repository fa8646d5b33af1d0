// The options database: round trip, records of older versions, refused rows, failed saves,
// and what happens to a stored file that cannot be loaded.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "app/options/options_store.h"
#include "app/options/startup_options.h"
#include "app/options/validate.h"
#include "common/i18n.h"
#include "library/sqlite.h"
#include "locale_guard.h"
#include "tests/support/temp_dir.h"

namespace kestil::app {
namespace {

namespace fs = std::filesystem;

// A database as an older version left it: the table without its check, one row of text.
void write_stored_row(const std::string& path, const std::string& text) {
    auto conn = db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("CREATE TABLE IF NOT EXISTS preferences (id INTEGER PRIMARY KEY, json TEXT)").ok());
    auto st = conn->prepare("INSERT OR REPLACE INTO preferences (id, json) VALUES (1, ?1)");
    ASSERT_TRUE(st.ok());
    st->bind(1, std::string_view(text));
    ASSERT_TRUE(st->run().ok());
}

std::string stored_row(const std::string& path) {
    auto conn = db::Connection::open(path, SQLITE_OPEN_READONLY);
    if (!conn) return "<no db>";
    auto st = conn->prepare("SELECT json FROM preferences WHERE id = 1");
    if (!st) return "<no table>";
    auto step = st->step();
    if (!step || *step != db::Step::Row) return "<no row>";
    return st->column_text(0);
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(OptionsStore, SaveThenLoadRoundTrip) {
    testing::TempDir dir;
    AppOptions o = default_app_options();
    o.locale = "en";
    o.setup_pending_roots = {"/photos/2024", "/photos/\"odd\" name"};
    o.printing.sizes_cm[3] = {21.5, 29.7};
    o.ui.media_sort = MediaSort::Filename;
    o.formats.cr3 = false;
    o.face_group_threshold = 60;
    ASSERT_TRUE(save_app_options(dir.path(), o).ok());

    const std::string path = options_db_path(dir.path());
    EXPECT_EQ(stored_row(path), serialize_app_options(o));
    EXPECT_EQ(stored_row(path).find('\n'), std::string::npos);
    auto loaded = load_app_options(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, o);

    o.locale = "ja";  // a second save replaces the one row
    ASSERT_TRUE(save_app_options(dir.path(), o).ok());
    EXPECT_EQ(*load_app_options(path), o);
}

TEST(OptionsStore, MissingFileIsAnErrorAndIsNotCreated) {
    testing::TempDir dir;
    const std::string path = options_db_path(dir.path());
    EXPECT_FALSE(load_app_options(path).ok());
    EXPECT_FALSE(fs::exists(path));
}

TEST(OptionsStore, TableWithoutRowMeansDefaults) {
    testing::TempDir dir;
    const std::string path = options_db_path(dir.path());
    write_stored_row(path, "{}");
    auto conn = db::Connection::open(path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn->exec("DELETE FROM preferences").ok());
    auto loaded = load_app_options(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, default_app_options());
}

TEST(OptionsStore, DatabaseWithoutTableOrWithNonTextRowFails) {
    testing::TempDir dir;
    const std::string path = options_db_path(dir.path());
    {
        auto conn = db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(conn->exec("CREATE TABLE other (x)").ok());
    }
    auto no_table = load_app_options(path);
    ASSERT_FALSE(no_table.ok());
    EXPECT_NE(no_table.error().find("no such table"), std::string::npos) << no_table.error();

    auto conn = db::Connection::open(path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn->exec("CREATE TABLE preferences (id INTEGER PRIMARY KEY, json); "
                           "INSERT INTO preferences VALUES (1, 42)")
                    .ok());
    EXPECT_FALSE(load_app_options(path).ok());
}

struct StoredCase {
    const char* name;
    const char* stored;
    std::function<void(AppOptions&)> expect;  // applied to the defaults; null when the load fails
    const char* error_part = "";
};

// Rows as older versions and broken files leave them.
const std::vector<StoredCase>& stored_cases() {
    static const std::vector<StoredCase> cases = {
        {"single pending root becomes a list", R"({"setup_pending_root":"/photos/new"})",
         [](AppOptions& o) { o.setup_pending_roots = {"/photos/new"}; }},
        {"empty single root is kept", R"({"auto_tag_pending_root":""})",
         [](AppOptions& o) { o.auto_tag_pending_roots = {""}; }},
        {"list wins over the single member",
         R"({"auto_tag_pending_root":"/old","auto_tag_pending_roots":["/a","/b"]})",
         [](AppOptions& o) { o.auto_tag_pending_roots = {"/a", "/b"}; }},
        {"single root of null is dropped", R"({"setup_pending_root":null})", [](AppOptions&) {}},
        {"single root of a number is dropped", R"({"setup_pending_root":3})", [](AppOptions&) {}},
        {"no formats member", R"({"locale":"en"})", [](AppOptions& o) { o.locale = "en"; }},
        {"old tiff switch", R"({"formats":{"tiff":false}})",
         [](AppOptions& o) { o.formats.tif = o.formats.tiff_ext = false; }},
        {"new tiff switches stay as stored", R"({"formats":{"tiff":false,"tif":true}})",
         [](AppOptions& o) { o.formats.tiff = false; }},
        {"old jpeg switch", R"({"formats":{"jpeg":false}})",
         [](AppOptions& o) { o.formats.jpg = o.formats.jpeg = o.formats.jpe = false; }},
        {"old heif switch", R"({"formats":{"heif":false}})",
         [](AppOptions& o) { o.formats.heic = o.formats.heif_ext = false; }},
        {"old raw switch", R"({"formats":{"raw":false}})",
         [](AppOptions& o) {
             auto& f = o.formats;
             f.cr2 = f.cr3 = f.nef = f.arw = f.dng = f.orf = f.rw2 = f.raf = false;
         }},
        {"unknown skin is repaired", R"({"ui":{"skin":"purple"}})", [](AppOptions&) {}},
        {"unknown label is repaired", R"({"ui":{"thumbnail_label":"size","skin":"dark"}})",
         [](AppOptions& o) { o.ui.skin = "dark"; }},

        {"unsupported locale", R"({"locale":"fr"})", nullptr, "表示言語は日本語または英語を選んでください"},
        {"bad update policy", R"({"update_policy":"sometimes"})", nullptr, "Invalid update policy."},
        {"unknown member", R"({"locale":"en","colour":"red"})", nullptr, "unknown field \"colour\""},
        {"wrong member type", R"({"detect_duplicates":"yes"})", nullptr, "expected a boolean"},
        {"not JSON", "{\"locale\":\n  en}", nullptr, "line 2"},
        {"folded root list of wrong type", R"({"setup_pending_roots":"/a"})", nullptr, "array of strings"},
    };
    return cases;
}

TEST(OptionsStore, LoadingStoredRows) {
    testing::LocaleGuard guard;
    ASSERT_TRUE(i18n::set_locale("ja").ok());
    for (const auto& c : stored_cases()) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string path = options_db_path(dir.path());
        write_stored_row(path, c.stored);
        auto loaded = load_app_options(path);
        if (c.expect) {
            ASSERT_TRUE(loaded.ok()) << loaded.error();
            AppOptions want = default_app_options();
            c.expect(want);
            EXPECT_EQ(*loaded, want);
        } else {
            ASSERT_FALSE(loaded.ok());
            EXPECT_NE(loaded.error().find(c.error_part), std::string::npos) << loaded.error();
        }
    }
}

TEST(OptionsStore, OlderDatabaseLoadsUpgradedAndTakesNewSaves) {
    testing::TempDir dir;
    const std::string path = options_db_path(dir.path());
    write_stored_row(path,
                     R"({"schema_version":1,"locale":"en","setup_started":true,"setup_pending_root":"/photos",)"
                     R"("formats":{"jpeg":true,"tiff":false,"heif":false,"raw":false,"video":true,"mp4":true},)"
                     R"("ui":{"skin":"classic"}})");
    auto loaded = load_app_options(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->setup_pending_roots, std::vector<std::string>{"/photos"});
    EXPECT_EQ(loaded->ui.skin, "blue");
    EXPECT_TRUE(loaded->formats.tiff && loaded->formats.heif && loaded->formats.raw);
    EXPECT_FALSE(loaded->formats.tif || loaded->formats.heic || loaded->formats.dng);
    ASSERT_TRUE(save_app_options(dir.path(), *loaded).ok());
    EXPECT_EQ(*load_app_options(path), *loaded);
}

TEST(OptionsStore, RefusedSaveLeavesTheRowAlone) {
    testing::TempDir dir;
    AppOptions good = default_app_options();
    ASSERT_TRUE(save_app_options(dir.path(), good).ok());
    AppOptions bad = good;
    bad.printing.sizes_cm.pop_back();
    auto saved = save_app_options(dir.path(), bad);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), i18n::tr("options.invalid_print_sizes"));
    EXPECT_EQ(stored_row(options_db_path(dir.path())), serialize_app_options(good));
}

TEST(OptionsStore, SaveThatCannotOpenTheFileReportsIt) {
    testing::TempDir dir;
    fs::create_directory(options_db_path(dir.path()));  // a directory where the file belongs
    auto saved = save_app_options(dir.path(), default_app_options());
    ASSERT_FALSE(saved.ok());
    EXPECT_FALSE(saved.error().empty());
    EXPECT_TRUE(fs::is_directory(options_db_path(dir.path())));
}

TEST(OptionsStore, FileThatIsNoDatabaseIsKeptThenReplacedBySave) {
    testing::TempDir dir;
    const std::string path = options_db_path(dir.path());
    const std::string junk(4096, 'x');
    write_file(path, junk);
    EXPECT_FALSE(load_app_options(path).ok());

    AppOptions o = default_app_options();
    o.locale = "en";
    ASSERT_TRUE(save_app_options(dir.path(), o).ok());
    EXPECT_EQ(*load_app_options(path), o);
    EXPECT_EQ(file_bytes(path + ".unreadable"), junk);
}

TEST(OptionsStore, KeptCopiesNeverOverwriteEachOther) {
    testing::TempDir dir;
    const std::string path = options_db_path(dir.path());
    write_file(path, "first");
    write_file(path + "-journal", "journal");
    auto a = keep_options_file_copy(path);
    auto again = keep_options_file_copy(path);
    write_file(path, "second");
    auto b = keep_options_file_copy(path);
    ASSERT_TRUE(a.ok() && again.ok() && b.ok());
    EXPECT_EQ(*a, path + ".unreadable");
    EXPECT_EQ(*again, *a);  // same bytes: no second copy
    EXPECT_EQ(*b, path + ".unreadable-2");
    EXPECT_EQ(file_bytes(*a), "first");
    EXPECT_EQ(file_bytes(*a + "-journal"), "journal");
    EXPECT_EQ(file_bytes(*b), "second");
}

// Start-up: the three ways the options step can go.
TEST(StartupOptions, MissingFileGivesDefaultsWithoutWarning) {
    testing::LocaleGuard guard;
    ASSERT_TRUE(i18n::set_locale("en").ok());
    testing::TempDir dir;
    auto start = load_startup_options(dir.path());
    ASSERT_TRUE(start.ok()) << start.error();
    EXPECT_EQ(start->options, default_app_options());
    EXPECT_FALSE(start->warning);
    EXPECT_EQ(i18n::process_locale_code(), "ja");
}

TEST(StartupOptions, StoredLocaleBecomesTheProcessLocale) {
    testing::LocaleGuard guard;
    ASSERT_TRUE(i18n::set_locale("ja").ok());
    testing::TempDir dir;
    AppOptions o = default_app_options();
    o.locale = "en";
    ASSERT_TRUE(save_app_options(dir.path(), o).ok());
    auto start = load_startup_options(dir.path());
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(start->options, o);
    EXPECT_FALSE(start->warning);
    EXPECT_EQ(i18n::tr("app.shutdown_in_progress"), "The app is preparing to close.");
}

TEST(StartupOptions, FailedLoadKeepsTheFileWarnsAndRecoversWhatReads) {
    testing::LocaleGuard guard;
    ASSERT_TRUE(i18n::set_locale("ja").ok());
    testing::TempDir dir;
    const std::string path = options_db_path(dir.path());
    write_stored_row(path, R"({"locale":"fr","slideshow":{"interval_seconds":9},"ui":{"skin":"dark"},)"
                           R"("setup_pending_root":"/photos","formats":{"raw":false},"future_member":1})");
    const std::string original = file_bytes(path);
    auto error = load_app_options(path);
    ASSERT_FALSE(error.ok());

    auto start = load_startup_options(dir.path());
    ASSERT_TRUE(start.ok());
    ASSERT_TRUE(start->warning);
    EXPECT_EQ(*start->warning, i18n::translate("ja", "options.load_failed", {{"error", error.error()}}));
    EXPECT_EQ(start->warning->rfind("設定を読み込めませんでした。既定値で表示します: ", 0), 0u);
    EXPECT_EQ(file_bytes(path + ".unreadable"), original);

    AppOptions want = default_app_options();  // the refused locale is back at its default
    want.slideshow.interval_seconds = 9;
    want.ui.skin = "dark";
    want.setup_pending_roots = {"/photos"};
    auto& f = want.formats;
    f.cr2 = f.cr3 = f.nef = f.arw = f.dng = f.orf = f.rw2 = f.raf = false;
    EXPECT_EQ(start->options, want);
    EXPECT_EQ(stored_row(path), R"({"locale":"fr","slideshow":{"interval_seconds":9},"ui":{"skin":"dark"},)"
                                R"("setup_pending_root":"/photos","formats":{"raw":false},"future_member":1})");
}

TEST(StartupOptions, UnreadableFileStartsOnDefaults) {
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> cases = {
        {"not JSON", [](const std::string& p) { write_stored_row(p, "{oops"); }},
         {"not a database", [](const std::string& p) { write_file(p, std::string(2048, 'z')); }},
        {"nothing enabled", [](const std::string& p) {
             write_stored_row(p, R"({"scan_photos":false,"formats":{"video":false},"locale":"en"})");
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        testing::LocaleGuard guard;
        testing::TempDir dir;
        const std::string path = options_db_path(dir.path());
        make(path);
        auto start = load_startup_options(dir.path());
        ASSERT_TRUE(start.ok());
        EXPECT_TRUE(start->warning);
        EXPECT_TRUE(validate_app_options(start->options).ok());
        EXPECT_TRUE(fs::exists(path + ".unreadable"));
    }
}

}  // namespace
}  // namespace kestil::app
