// The folder picker: start locations from a fake home folder, listings of real folders and of
// folders that cannot be read (through the lister seam), and the order of names.
#include "app/folder_picker/folder_children.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/i18n.h"
#include "tests/support/temp_dir.h"

namespace kestil::app {
namespace {

namespace fs = std::filesystem;
using kestil::testing::TempDir;

// The expected names and messages are English texts, so the locale is switched before each test
// and set to "ja" afterwards. The two aliases below only give the listing tests and the start
// location tests suite names of their own; both run on this same fixture.
class EnglishLocale : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { (void)i18n::set_locale("ja"); }
};

using FolderChildren = EnglishLocale;
using StartLocations = EnglishLocale;

// The returned lookup holds its own copy of the map, so it can outlive the argument. A name that
// is not in the map gives nullopt, which stays distinct from a variable set to an empty text.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Flattens the entries to (path, name) in their given order, so one comparison checks paths, shown
// names and sorting together.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<PickerEntry>& entries) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : entries) out.emplace_back(e.path, e.name);
    return out;
}

TEST_F(FolderChildren, ListsSubfoldersOnlySortedWithoutRegardToCase) {
    TempDir dir;
    const auto root = dir.path();
    // The names are created out of order, so the sorted result has to come from the listing. The
    // hidden folder is expected back like the others.
    for (auto name : {"beta", "Alpha", ".hidden", "\u00c4rger", "zeta"}) fs::create_directory(root + "/" + name);
    std::ofstream(root + "/file.txt") << "x";
    // The link points at a real folder and is still absent from the expected entries, as is
    // file.txt: only real directories are listed.
    fs::create_directory_symlink(root + "/beta", root + "/link-to-beta");
    auto reply = list_folder_children(root);
    EXPECT_FALSE(reply.error);
    EXPECT_EQ(pairs(reply.entries), (std::vector<std::pair<std::string, std::string>>{
                                        {root + "/.hidden", ".hidden"},
                                        {root + "/Alpha", "Alpha"},
                                        {root + "/beta", "beta"},
                                        {root + "/zeta", "zeta"},
                                        {root + "/\u00c4rger", "\u00c4rger"},  // ä sorts after z by code point
                                    }));
    // A trailing separator is kept and not doubled.
    auto slashed = list_folder_children(root + "/");
    ASSERT_FALSE(slashed.entries.empty());
    EXPECT_EQ(slashed.entries[0].path, root + "/.hidden");
}

// The stub ignores the path it is given, so /photos need not exist. "A" and "a" compare equal once
// lower-cased and keep the order of the stub, A first, while "b" moves from the front to behind
// them. The lone byte E9 is not valid UTF-8 and becomes U+FFFD in the path as well as in the name.
TEST_F(FolderChildren, EqualNamesKeepTheListingOrderAndBadBytesBecomeReplacementCharacters) {
    FolderPickerSources sources;
    sources.list_subfolders = [](const std::string&) -> Result<std::vector<std::string>> {
        return std::vector<std::string>{"b", "A", "a", "caf\xe9"};
    };
    auto reply = list_folder_children("/photos", sources);
    EXPECT_EQ(pairs(reply.entries), (std::vector<std::pair<std::string, std::string>>{
                                        {"/photos/A", "A"},
                                        {"/photos/a", "a"},
                                        {"/photos/b", "b"},
                                        {"/photos/caf\ufffd", "caf\ufffd"},
                                    }));
}

TEST_F(FolderChildren, AFolderThatCannotBeReadIsAnEmptyListingWithItsError) {
    TempDir dir;
    std::ofstream(dir.file("plain")) << "x";
    FolderPickerSources denied;
    denied.list_subfolders = [](const std::string&) -> Result<std::vector<std::string>> {
        return err("Permission denied (os error 13)");
    };
    // The first case uses a folder that exists, so its error can only come from the stub. An empty
    // sources record falls back to the real file system, whose errors carry their number: 2 for a
    // missing path, 20 for a plain file. Relative and empty paths are turned down with a text that
    // has no system error in it.
    struct Case {
        std::string path;
        FolderPickerSources sources;
        std::string error;
    } cases[] = {
        {dir.path(), denied, "Could not open the folder: Permission denied (os error 13)"},
        {dir.file("missing"), {}, "Could not open the folder: No such file or directory (os error 2)"},
        {dir.file("plain"), {}, "Could not open the folder: Not a directory (os error 20)"},
        {"relative/folder", {}, "Could not open the folder: the path is not absolute"},
        {"", {}, "Could not open the folder: the path is not absolute"},
    };
    for (const auto& c : cases) {
        auto reply = list_folder_children(c.path, c.sources);
        EXPECT_TRUE(reply.entries.empty()) << c.path;
        // The fallback text turns a missing error into an ordinary mismatch instead of an
        // exception.
        EXPECT_EQ(reply.error.value_or("<none>"), c.error) << c.path;
    }
}

TEST_F(StartLocations, KnownFoldersInTableOrderThenDriveRoots) {
    TempDir home;
    for (auto name : {"Desktop", "Pictures", "\u753b\u50cf", "Docs", "Videos"}) fs::create_directory(home.file(name));
    // A known folder name taken by a regular file gives no start location, so Downloads is absent
    // below.
    std::ofstream(home.file("Downloads")) << "a file, not a folder";
    fs::create_directories(home.file("config"));
    // Docs is found only through this file and is shown under the label of its kind, Documents.
    // The pictures line, once its trailing slash is dropped, names the Pictures folder already
    // found by name, so that folder appears once.
    std::ofstream(home.file("config/user-dirs.dirs")) << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                                                          "XDG_PICTURES_DIR=\"$HOME/Pictures/\"\n";
    FolderPickerSources sources;
    sources.env = env_of({{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.file("config")}});
    // The Videos folder is also offered as a drive root and must not be listed a second time. That
    // leaves five known folders and two roots, the 7 entries counted below.
    sources.drive_roots = [&] { return std::vector<std::string>{"/", home.path() + "/Videos", "/mnt/usb"}; };
    EXPECT_EQ(pairs(list_start_locations(sources)), (std::vector<std::pair<std::string, std::string>>{
                                                        {home.file("Desktop"), "Desktop"},
                                                        {home.file("Pictures"), "Pictures"},
                                                        {home.file("\u753b\u50cf"), "Pictures"},
                                                        {home.file("Docs"), "Documents"},
                                                        {home.file("Videos"), "Videos"},
                                                        {"/", "/"},
                                                        {"/mnt/usb", "/mnt/usb"},
                                                    }));
    // Without a path the call answers with the start locations instead of a listing.
    auto reply = list_folder_children(std::nullopt, sources);
    EXPECT_FALSE(reply.error);
    EXPECT_EQ(reply.entries.size(), 7u);

    // The same sources now give a Japanese label, so labels are looked up on each call and not
    // kept from the earlier one.
    ASSERT_TRUE(i18n::set_locale("ja").ok());
    EXPECT_EQ(list_start_locations(sources)[0].name, "\u30c7\u30b9\u30af\u30c8\u30c3\u30d7");
}

// A relative HOME counts as no home folder, just like an unset one. With no drive roots either,
// the result is an empty list.
TEST_F(StartLocations, WithoutAHomeFolderOnlyTheDriveRoots) {
    FolderPickerSources sources;
    sources.env = env_of({{"HOME", "relative"}});
    sources.drive_roots = [] { return std::vector<std::string>{"/"}; };
    EXPECT_EQ(pairs(list_start_locations(sources)), (std::vector<std::pair<std::string, std::string>>{{"/", "/"}}));
    sources.env = env_of({});
    sources.drive_roots = [] { return std::vector<std::string>{}; };
    EXPECT_TRUE(list_start_locations(sources).empty());
}

// The comparison is a strict "comes before": "A" and "a" give false both ways, which is what lets
// a stable sort keep their order. "B" is not before "a" although its byte value is lower, and a
// text sorts before a longer one that starts with it, as "ab" does before "ABC".
TEST(CmpCaseInsensitive, ComparesTheLowerCasedTexts) {
    struct Case {
        std::string a, b;
        bool before;
    } cases[] = {
        {"a", "B", true},     {"B", "a", false},    {"A", "a", false},      {"a", "A", false},
        {"ab", "ABC", true},  {"\u00c4", "z", false}, {"\u03a3", "\u03c4", true},  // Σ→σ (U+03C3) before τ
        {"", "a", true},
    };
    for (const auto& c : cases) EXPECT_EQ(cmp_case_insensitive(c.a, c.b), c.before) << c.a << " " << c.b;
}

TEST(FolderChildrenJson, EntriesThenError) {
    // The whole text is compared, so key order and escaping are fixed too: quotes in a path are
    // escaped, and an absent error is written as null, not left out.
    EXPECT_EQ(folder_children_json({{{"/a \"q\"", "a"}}, std::nullopt}),
              R"({"entries":[{"path":"/a \"q\"","name":"a"}],"error":null})");
    EXPECT_EQ(folder_children_json({{}, std::string("Could not open")}), R"({"entries":[],"error":"Could not open"})");
}

}  // namespace
}  // namespace kestil::app
