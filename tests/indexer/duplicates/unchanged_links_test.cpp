// A rescan with duplicate detection leaves a copy alone while it and its original are both as
// they were when the link was verified: no fingerprint, no byte comparison. A change to either
// side, an original whose row is to be examined again, or a link never proved in this run (a
// fresh start of the program) brings the comparison back.
#include <gtest/gtest.h>

#include <filesystem>

#include "indexer/duplicates/scan_duplicate_service.h"
#include "tests/indexer/scan/scan_fixture.h"

namespace kestil::duplicates {
namespace {

using kestil::testing::ScanFixture;

// Counts the fingerprints the pass asks for (each examined file asks once).
class CountingCache final : public FingerprintCache {
public:
    std::optional<std::uint64_t> find(const FileIdentity& identity) override {
        ++lookups;
        return inner.find(identity);
    }
    void store(const FileIdentity& identity, std::uint64_t hash) override { inner.store(identity, hash); }
    MemoryFingerprintCache inner;
    int lookups = 0;
};

TEST(UnchangedLinks, ARescanComparesOnlyWhatChanged) {
    struct Case {
        const char* name;
        void (*change)(ScanFixture&);
        bool compared;      // the pass examined the copy again
        bool still_linked;  // the copy names the original afterwards
    };
    const Case cases[] = {
        {"nothing changed", [](ScanFixture&) {}, false, true},
        {"the copy touched", [](ScanFixture& f) { f.set_mtime("b/copy.jpg", 1600000100); }, true, true},
        {"the original rewritten",
         [](ScanFixture& f) { f.write_photo("a/orig.jpg", "2021:05:06 07:08:10", "Cam", 1600000200); }, true, false},
        {"the original touched", [](ScanFixture& f) { f.set_mtime("a/orig.jpg", 1600000100); }, true, true},
        {"the original's row marked for re-examination",
         [](ScanFixture& f) { f.exec("UPDATE media SET mtime_ns = NULL WHERE filename = 'orig.jpg'"); }, true, true},
        {"a copy's inode replaced by the same bytes",
         [](ScanFixture& f) {
             std::filesystem::copy_file(f.path("b/copy.jpg"), f.path("b/copy.tmp"));
             std::filesystem::rename(f.path("b/copy.tmp"), f.path("b/copy.jpg"));
             f.set_mtime("b/copy.jpg", 1600000000);
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanFixture f;
        f.inputs().options.detect_duplicates = true;
        auto cache = std::make_shared<CountingCache>();
        VerifiedLinks verified;
        f.hooks().duplicates = std::make_shared<ScanDuplicateService>(cache, &verified);
        f.write_photo("a/orig.jpg");
        f.write_photo("b/copy.jpg");
        f.scan_ok();
        const auto orig = f.media_id("a/orig.jpg");
        ASSERT_EQ(f.count("SELECT duplicate_of FROM media WHERE filename = 'copy.jpg'"), orig);

        c.change(f);
        cache->lookups = 0;
        f.scan_ok();
        EXPECT_EQ(cache->lookups > 0, c.compared);
        const std::int64_t linked = f.count("SELECT COUNT(*) FROM media WHERE filename = 'copy.jpg' AND duplicate_of = " +
                                            std::to_string(f.media_id("a/orig.jpg")));
        EXPECT_EQ(linked == 1, c.still_linked);
        // Left alone, the next rescan compares nothing.
        cache->lookups = 0;
        EXPECT_EQ(f.scan_ok().updated, 0u);
        EXPECT_EQ(cache->lookups, 0);
    }
}

// A link the pass never proved (written by an earlier run, or wrong) is compared at the next scan
// even when neither file changed, and a wrong one is dropped.
TEST(UnchangedLinks, ALinkNotProvedInThisRunIsCompared) {
    ScanFixture f;
    f.inputs().options.detect_duplicates = true;
    auto cache = std::make_shared<CountingCache>();
    VerifiedLinks first_run;
    f.hooks().duplicates = std::make_shared<ScanDuplicateService>(cache, &first_run);
    f.write_photo("a/orig.jpg");
    f.write_photo("b/copy.jpg");
    f.write_photo("c/other.jpg", "2020:01:01 00:00:00");
    f.scan_ok();
    f.exec("UPDATE media SET duplicate_of = (SELECT id FROM media WHERE filename = 'orig.jpg') "
           "WHERE filename = 'other.jpg'");

    VerifiedLinks next_run;
    f.hooks().duplicates = std::make_shared<ScanDuplicateService>(cache, &next_run);
    cache->lookups = 0;
    f.scan_ok();
    EXPECT_GT(cache->lookups, 0);
    EXPECT_EQ(f.count("SELECT duplicate_of FROM media WHERE filename = 'copy.jpg'"), f.media_id("a/orig.jpg"));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM media WHERE filename = 'other.jpg' AND duplicate_of IS NULL"), 1);
    cache->lookups = 0;
    f.scan_ok();
    EXPECT_EQ(cache->lookups, 0);
}

}  // namespace
}  // namespace kestil::duplicates
