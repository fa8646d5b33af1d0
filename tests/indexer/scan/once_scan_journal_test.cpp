// The one-time scan journal: keys, the file's form, entry changes and the start-up reader.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "indexer/scan/once_scan_journal.h"
#include "tests/support/temp_dir.h"

namespace kestil::scan {
namespace {

namespace fs = std::filesystem;

// Checks the journal from the key function up to the start-up loader, with the set-and-save step
// and the parser between them. Changing an entry alters the key set in memory and the file
// together, or neither of them. read() and write() go around the journal code in binary mode, so
// tests can compare exact bytes and plant contents of their own. Each test that touches the disk
// works in its own temporary directory.
std::optional<std::string> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(OnceScanJournal, KeysFoldSpellingsOfOneFolderButKeepCase) {
    EXPECT_EQ(canonical_root_key("/photos/"), "/photos");
    // The doubled slash collapses, "." drops out and ".." takes 2020 with it, which leaves
    // "/photos".
    EXPECT_EQ(canonical_root_key("//photos/./2020/.."), "/photos");
    EXPECT_EQ(canonical_root_key("/Photos"), "/Photos");
    EXPECT_EQ(canonical_root_key(""), "");  // no canonical form: the text as given
}

TEST(OnceScanJournal, FileListsSortedKeysCompactlyAndVanishesWhenEmpty) {
    testing::TempDir dir;
    OnceScanJournal journal(once_scan_journal_path(dir.path()), {});
    // Four calls give three keys, since "/zeta/" and "/zeta" fold into one. The order is by byte
    // value, so the capital in "/Alpha" comes before "/beta".
    for (const char* p : {"/zeta/", "/Alpha", "/beta", "/zeta"}) ASSERT_TRUE(set_once_scan_journal_entry(journal, p, true).ok());
    EXPECT_EQ(read(journal.path), R"({"version":1,"roots":["/Alpha","/beta","/zeta"]})");

    // Removing a key that isn't in the set succeeds and leaves the rest as it was.
    for (const char* p : {"/beta", "/Alpha", "/not-there"}) ASSERT_TRUE(set_once_scan_journal_entry(journal, p, false).ok());
    EXPECT_EQ(read(journal.path), R"({"version":1,"roots":["/zeta"]})");
    // Removal folds the spelling too, so "/zeta/" finds "/zeta". With the last key gone the file
    // is deleted, not written with an empty list.
    ASSERT_TRUE(set_once_scan_journal_entry(journal, "/zeta/", false).ok());
    EXPECT_FALSE(fs::exists(journal.path));
    EXPECT_TRUE(write_once_scan_journal(journal.path, {}).ok());  // already gone: still success
}

TEST(OnceScanJournal, FailedWriteLeavesSetAndFileAsTheyWere) {
    testing::TempDir dir;
    OnceScanJournal journal(dir.file("once-scans.json"), {});
    ASSERT_TRUE(set_once_scan_journal_entry(journal, "/a", true).ok());
    // A directory in place of the journal file makes the final rename fail.
    OnceScanJournal blocked(dir.file("dir-journal"), {"/a"});
    fs::create_directory(blocked.path);
    // Removing "/a" below empties the set, which means deleting the journal. An entry inside keeps
    // the directory from being deleted as an empty one, so that step fails as well.
    fs::create_directory(blocked.path + "/keep");
    auto added = set_once_scan_journal_entry(blocked, "/b", true);
    EXPECT_FALSE(added.ok());
    // The set must not run ahead of the disk: "/b" was not saved, so it is not in memory either.
    EXPECT_EQ(*blocked.keys.lock(), (RootKeySet{"/a"}));
    auto removed = set_once_scan_journal_entry(blocked, "/a", false);
    EXPECT_FALSE(removed.ok());
    EXPECT_EQ(*blocked.keys.lock(), (RootKeySet{"/a"}));
    EXPECT_EQ(read(journal.path), R"({"version":1,"roots":["/a"]})");
}

TEST(OnceScanJournal, PoisonedLockIsReported) {
    testing::TempDir dir;
    OnceScanJournal journal(dir.file("once-scans.json"), {});
    journal.keys.poison();
    auto r = set_once_scan_journal_entry(journal, "/a", true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "journal lock poisoned");
    EXPECT_FALSE(fs::exists(journal.path));
}

TEST(OnceScanJournal, ParsesBothFormsAndRefusesOtherVersionsAndShapes) {
    struct Case {
        const char* text;
        std::optional<RootKeySet> keys;  // none: refused
    };
    // The object form takes its members in either order and ignores unknown ones; the array form
    // is positional, version first and then the roots. Keys are folded while reading, so "/b/"
    // becomes "/b". Both parts are required, and text after the complete value is refused.
    const Case cases[] = {
        {R"({"version":1,"roots":["/b/","/a"],"other":3})", RootKeySet{"/a", "/b"}},
        {R"({"roots":[],"version":1})", RootKeySet{}},
        {R"([1,["/x/./y"]])", RootKeySet{"/x/y"}},
        {R"({"version":2,"roots":[]})", std::nullopt},
        {R"({"version":1})", std::nullopt},
        {R"({"roots":[]})", std::nullopt},
        {R"({"version":-1,"roots":[]})", std::nullopt},
        {R"({"version":1,"roots":[3]})", std::nullopt},
        {R"([1])", std::nullopt},
        {R"({"version":1,"roots":[]} [])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_once_scan_journal(c.text);
        EXPECT_EQ(r.ok(), c.keys.has_value()) << c.text;
        // Tests both sides, so a case that parses when it should be refused fails above without an
        // empty optional being read here.
        if (r.ok() && c.keys) {
            EXPECT_EQ(*r, *c.keys) << c.text;
        }
    }
    EXPECT_EQ(parse_once_scan_journal(R"({"version":2,"roots":[]})").error(), "unsupported one-time scan journal version");
}

TEST(OnceScanJournal, StartupLoaderResetsACorruptFileAndKeepsItsBytes) {
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"version":2,"roots":[]})", "unsupported one-time scan journal version"},
        {"", "not valid JSON"},
        {R"({"version":1,"roots":"/a"})", "expected a sequence"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const std::string file = once_scan_journal_path(dir.path());
        write(file, c.text);
        std::vector<std::string> lines;
        auto keys = load_once_scan_journal(file, [&](const std::string& l) { lines.push_back(l); });
        EXPECT_TRUE(keys.empty());
        ASSERT_EQ(lines.size(), 1u) << c.text;
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(lines[0].rfind("[startup] ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        // The bad file is moved aside, so the next start finds none and begins with an empty set.
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(read(file + ".corrupt"), c.text);
    }
}

TEST(OnceScanJournal, StartupLoaderReadsAGoodFileAndTreatsAMissingOneAsEmpty) {
    testing::TempDir dir;
    const std::string file = once_scan_journal_path(dir.path());
    std::vector<std::string> lines;
    auto sink = [&](const std::string& l) { lines.push_back(l); };
    // A missing file is the normal state and logs nothing; the check that lines is empty covers
    // this load and the next.
    EXPECT_TRUE(load_once_scan_journal(file, sink).empty());
    write(file, R"({"version":1,"roots":["/b","/a/"]})");
    EXPECT_EQ(load_once_scan_journal(file, sink), (RootKeySet{"/a", "/b"}));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(fs::exists(file));

    fs::remove(file);
    fs::create_directory(file);  // cannot be read as a file: the start goes on with none
    EXPECT_TRUE(load_once_scan_journal(file, sink).empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[startup] ", 0), 0u);
    // Unlike a corrupt file, the directory is left where it is and not renamed.
    EXPECT_TRUE(fs::is_directory(file));
}

}  // namespace
}  // namespace kestil::scan
