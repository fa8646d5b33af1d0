// Scan-time duplicate links through whole scans of real trees: which new file links to which,
// what is announced, how links follow renames, deletions, changes and rescans, and that unchanged
// files are not read again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "indexer/duplicates/scan_duplicate_service.h"
#include "indexer/duplicates/scan_links.h"
#include "tests/indexer/duplicates/review_fixture.h"
#include "tests/indexer/scan/scan_fixture.h"

namespace kestil::duplicates {
namespace {

using testing::pattern;
using testing::ScanFixture;
namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

class ScanLinks : public ::testing::Test {
protected:
    ScanLinks() {
        f.inputs().options.detect_duplicates = true;
        f.hooks().on_batch = [this](const indexer::ScanBatchReport& r) {
            for (const auto& a : r.added) added.push_back(a.folder_name + "/" + a.filename);
        };
    }
    void put(const std::string& rel, const std::string& content, std::int64_t mtime = 1600000000) {
        f.write_bytes(rel, bytes_of(content), mtime);
    }
    // The id of the row `rel` names as its original; -1 for none, -2 for no row.
    std::int64_t original_of(const std::string& rel) {
        const auto id = f.media_id(rel);
        if (id < 0) return -2;
        auto c = f.open();
        auto v = c.query_int("SELECT IFNULL(duplicate_of, -1) FROM media WHERE id = " + std::to_string(id));
        return *v;
    }
    std::vector<std::string> take_added() {
        std::sort(added.begin(), added.end());
        return std::exchange(added, {});
    }

    ScanFixture f;
    std::vector<std::string> added;
};

TEST_F(ScanLinks, IdenticalNewFilesLinkToTheFirstInPathOrder) {
    put("b/x.jpg", "same bytes");
    put("a/x.jpg", "same bytes");
    put("c/y.jpg", "same bytes");
    put("a/other.jpg", "other byte");  // same size, other bytes
    put("unique.jpg", "unique size");
    f.scan_ok();
    const auto first = f.media_id("a/x.jpg");
    EXPECT_EQ(original_of("a/x.jpg"), -1);
    EXPECT_EQ(original_of("b/x.jpg"), first);
    EXPECT_EQ(original_of("c/y.jpg"), first) << "every copy names the same row";
    EXPECT_EQ(original_of("a/other.jpg"), -1);
    EXPECT_EQ(original_of("unique.jpg"), -1);
    EXPECT_EQ(take_added(), (std::vector<std::string>{"Photos/unique.jpg", "a/other.jpg", "a/x.jpg"}))
        << "copies are not announced";
}

TEST_F(ScanLinks, ANewCopyOfAnOriginalIsLinkedAndNotAnnounced) {
    put("x.jpg", "the original");
    put("empty1.jpg", "");
    f.scan_ok();
    take_added();
    put("later/copy.jpg", "the original");
    put("later/empty2.jpg", "");
    f.scan_ok();
    EXPECT_EQ(original_of("later/copy.jpg"), f.media_id("x.jpg"));
    EXPECT_EQ(original_of("later/empty2.jpg"), f.media_id("empty1.jpg")) << "empty files are identical too";
    EXPECT_TRUE(take_added().empty());
}

// Only rows of managed folders that are not copies themselves can be originals; a second name of
// the same file (a hard link) is the same file, never a copy of it.
TEST_F(ScanLinks, NoLinkToUnmanagedRowsOrCopiesAndASecondNameIsACopy) {
    testing::TempDir outside;
    testing::write_bytes(outside.file("u.jpg"), "unmanaged!");
    put("x.jpg", "an original");
    put("stale.jpg", "stale link");
    f.scan_ok();
    f.exec("INSERT INTO folder(path, name, sort_key, managed) VALUES ('" + outside.path() + "', 'o', '', 0)");
    f.exec("INSERT INTO media(folder_id, filename, kind, size, mtime, width, height) "
           "SELECT id, 'u.jpg', 0, 10, 1, 1, 1 FROM folder WHERE managed = 0");
    f.exec("UPDATE media SET duplicate_of = (SELECT id FROM media WHERE filename = 'x.jpg') WHERE filename = 'stale.jpg'");
    put("new/u.jpg", "unmanaged!");
    put("new/stale.jpg", "stale link");
    ASSERT_EQ(::link(f.path("x.jpg").c_str(), f.path("new/hardlink.jpg").c_str()), 0);
    // Only the new folder: a scan of the root would check stale.jpg's link again and drop it.
    ASSERT_TRUE(f.scan(f.path("new")).ok());
    EXPECT_EQ(original_of("new/u.jpg"), -1);
    EXPECT_EQ(original_of("new/stale.jpg"), -1);
    EXPECT_EQ(original_of("new/hardlink.jpg"), f.media_id("x.jpg")) << "a second name of an original is a copy";

    // A scan of the root checks the copy's link again: it was wrong, and the original of its
    // bytes is now the new file.
    f.scan_ok();
    EXPECT_EQ(original_of("stale.jpg"), f.media_id("new/stale.jpg"));
    EXPECT_EQ(original_of("new/stale.jpg"), -1);
    EXPECT_EQ(original_of("new/hardlink.jpg"), f.media_id("x.jpg"));
}

TEST_F(ScanLinks, TwoNewNamesOfOneFileAreOriginalAndCopy) {
    put("a/one.jpg", "one file, two names");
    fs::create_directories(f.path("b"));
    ASSERT_EQ(::link(f.path("a/one.jpg").c_str(), f.path("b/two.jpg").c_str()), 0);
    f.scan_ok();
    EXPECT_EQ(original_of("a/one.jpg"), -1);
    EXPECT_EQ(original_of("b/two.jpg"), f.media_id("a/one.jpg"));
    EXPECT_EQ(take_added(), (std::vector<std::string>{"a/one.jpg"}));
}

TEST_F(ScanLinks, LinksFollowDeletionsRenamesChangesAndRescans) {
    put("x.jpg", "photo one");
    put("y.jpg", "photo one");
    f.scan_ok();
    const auto x = f.media_id("x.jpg"), y = f.media_id("y.jpg");
    ASSERT_EQ(original_of("y.jpg"), x);

    // Unchanged rescan: the copy is checked again and keeps its link.
    f.scan_ok();
    EXPECT_EQ(original_of("y.jpg"), x);
    EXPECT_EQ(f.media_id("y.jpg"), y);

    // Renamed original: its old row goes; the new name and the copy are examined together, the
    // new file first, so the copy now names it.
    fs::rename(f.path("x.jpg"), f.path("z.jpg"));
    f.scan_ok();
    EXPECT_EQ(f.media_id("x.jpg"), -1);
    EXPECT_EQ(original_of("z.jpg"), -1);
    EXPECT_EQ(original_of("y.jpg"), f.media_id("z.jpg"));
    EXPECT_EQ(f.media_id("y.jpg"), y) << "the copy keeps its row";

    // Deleted original: the copy becomes the original.
    fs::remove(f.path("z.jpg"));
    f.scan_ok();
    EXPECT_EQ(original_of("y.jpg"), -1);
    fs::rename(f.path("y.jpg"), f.path("z.jpg"));
    f.scan_ok();

    // A copy that changes is no copy any more.
    put("w.jpg", "photo one");
    f.scan_ok();
    ASSERT_EQ(original_of("w.jpg"), f.media_id("z.jpg"));
    put("w.jpg", "photo two", 1600000100);
    f.scan_ok();
    EXPECT_EQ(original_of("w.jpg"), -1);

    // An original that changes loses its copies; they are examined again at the next scan.
    put("v.jpg", "photo two");
    f.scan_ok();
    ASSERT_EQ(original_of("v.jpg"), f.media_id("w.jpg"));
    put("w.jpg", "photo 333", 1600000200);
    f.scan_ok();
    EXPECT_EQ(original_of("v.jpg"), -1);
    f.scan_ok();
    EXPECT_EQ(original_of("v.jpg"), -1);
    EXPECT_EQ(original_of("w.jpg"), -1);
}

// A file moved (or copied in) between scans is in step after one scan: the next scan of the
// unchanged tree stores nothing and writes nothing, and every row names the right folder and
// original. A copy's link is checked again at that scan, but a link found as it was is no change.
TEST(ScanLinksMoves, AFileMovedBetweenFoldersIsInStepAfterOneScan) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> before;  // path, content
        std::string from, to;                                     // the move
        std::vector<std::pair<std::string, std::string>> added;   // written beside the move
        std::vector<std::pair<std::string, std::string>> links;   // every row -> its original ("" for none)
    };
    const std::vector<Case> cases = {
        {"a unique file", {{"a/x.jpg", "only one"}, {"b/y.jpg", "another!"}}, "a/x.jpg", "b/x.jpg", {},
         {{"b/x.jpg", ""}, {"b/y.jpg", ""}}},
        {"the original of a copy", {{"a/x.jpg", "two same"}, {"c/copy.jpg", "two same"}}, "a/x.jpg", "b/x.jpg", {},
         {{"b/x.jpg", "c/copy.jpg"}, {"c/copy.jpg", ""}}},
        {"a copy", {{"a/x.jpg", "two same"}, {"c/copy.jpg", "two same"}}, "c/copy.jpg", "b/copy.jpg", {},
         {{"a/x.jpg", ""}, {"b/copy.jpg", "a/x.jpg"}}},
        {"a file copied in beside a move", {{"red.jpg", "red photo"}, {"other/o.jpg", "navy one"}}, "red.jpg",
         "docs/red renamed.jpg", {{"2024/new.jpg", "navy one"}},
         {{"docs/red renamed.jpg", ""}, {"2024/new.jpg", "other/o.jpg"}, {"other/o.jpg", ""}}},
    };
    for (const auto& c : cases) {
        ScanFixture f;
        f.inputs().options.detect_duplicates = true;
        auto original_of = [&](const std::string& rel) {
            return f.count("SELECT IFNULL(duplicate_of, -1) FROM media WHERE id = " + std::to_string(f.media_id(rel)));
        };
        for (const auto& [path, content] : c.before) f.write_bytes(path, bytes_of(content));
        f.scan_ok();
        fs::create_directories(fs::path(f.path(c.to)).parent_path());
        fs::rename(f.path(c.from), f.path(c.to));
        for (const auto& [path, content] : c.added) f.write_bytes(path, bytes_of(content));
        EXPECT_GE(f.scan_ok().updated, 1u) << c.name;

        auto observer = f.open();
        const auto before = *observer.query_int("PRAGMA data_version");
        const auto second = f.scan_ok();
        EXPECT_EQ(second.updated, 0u) << c.name;
        EXPECT_EQ(second.removed, 0u) << c.name;
        EXPECT_EQ(*observer.query_int("PRAGMA data_version"), before) << c.name << ": the second scan wrote";

        EXPECT_EQ(f.media_id(c.from), -1) << c.name << ": the old row is gone";
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM media"), static_cast<std::int64_t>(c.links.size())) << c.name;
        for (const auto& [rel, original] : c.links) {
            const auto id = f.media_id(rel);
            ASSERT_GE(id, 0) << c.name << ": " << rel;
            EXPECT_EQ(original_of(rel), original.empty() ? -1 : f.media_id(original)) << c.name << ": " << rel;
            EXPECT_EQ(f.count("SELECT COUNT(*) FROM media WHERE id = " + std::to_string(id) +
                              " AND mtime = 1600000000 AND mtime_ns = 1600000000000000000"),
                      1)
                << c.name << ": " << rel << " keeps its file's time";
        }
    }
}

// A library of same-sized files (camera RAW): a new file makes every original of its size a
// candidate target, but the originals' fingerprints come from the cache, not the disk.
TEST_F(ScanLinks, UnchangedFilesAreNotReadAgainAtTheNextScan) {
    auto cache = std::make_shared<testing::CountingCache>();
    f.hooks().duplicates = std::make_shared<ScanDuplicateService>(cache);
    for (int i = 0; i < 4; ++i) put("raw" + std::to_string(i) + ".jpg", pattern(150000, i));
    f.scan_ok();
    EXPECT_EQ(cache->misses, 4);
    put("raw4.jpg", pattern(150000, 4));
    put("copy.jpg", pattern(150000, 2));
    f.scan_ok();
    EXPECT_EQ(cache->misses, 4 + 2) << "only the two new files were read";
    EXPECT_EQ(cache->hits, 4);
    EXPECT_EQ(original_of("copy.jpg"), f.media_id("raw2.jpg"));
}

// The pass on its own, for what a whole scan rarely shows.
TEST(ScanLinksPass, RecordsItCannotWriteGoBackOrAreLeftAlone) {
    testing::TempDir data, tree;
    auto lib = db::open_library_db(data_paths(data.path()).library_db);
    ASSERT_TRUE(lib.ok());
    testing::write_bytes(tree.file("a.jpg"), "same");
    testing::write_bytes(tree.file("b.jpg"), "same");
    ASSERT_TRUE(lib->exec("INSERT INTO folder(id, path, name, sort_key, managed) VALUES (1, '" + tree.path() +
                          "', 't', '', 1)").ok());
    auto record = [](const std::string& name) {
        indexer::FileRecord r;
        r.filename = name;
        r.size = 4;
        return r;
    };
    // a.jpg counts as stored by the body but has no row (the store left it out): no link, no
    // announcement, no failure. b.jpg was stored by the body and changed since: it goes back to
    // the driver with its target.
    std::vector<indexer::DuplicateGroup> stored{{tree.path(), 1, {record("a.jpg")}}};
    std::vector<indexer::FolderJob> jobs{{tree.path(), 1, {indexer::KeptRecord{record("b.jpg"), false}}}};
    const indexer::StoredThisScan keys{{1, "a.jpg"}, {1, "b.jpg"}};
    MemoryFingerprintCache cache;
    VerifiedLinks verified;
    indexer::ScanControl control;
    auto r = link_scanned_duplicates(*lib, stored, jobs, keys, control, cache, verified);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_TRUE(r->added.empty());
    ASSERT_EQ(r->jobs.size(), 1u);
    ASSERT_EQ(r->jobs[0].records.size(), 1u);
    EXPECT_EQ(r->jobs[0].records[0].record.duplicate_of_path, tree.file("a.jpg"));
    EXPECT_TRUE(r->jobs[0].records[0].record.original_identity.has_value());

    control.cancel_flag->store(true);
    auto cancelled = link_scanned_duplicates(*lib, stored, jobs, keys, control, cache, verified);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(cancelled.error().is_cancelled());
}

}  // namespace
}  // namespace kestil::duplicates
