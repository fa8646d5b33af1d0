// Pending work, counts, a photo's file, and the faces and people listings.
#include <gtest/gtest.h>

#include "tests/analysis/faces/face_library.h"

namespace kestil::testing {
namespace {

using people::FaceListQuery;
using people::FaceStore;

// Keeps the order in which the store returned the photos, because the order is part of what the
// tests compare.
std::vector<std::int64_t> pending_ids(FaceStore& store, std::uint32_t limit = 100) {
    auto files = store.next_pending_face_media(limit);
    EXPECT_TRUE(files.ok());
    std::vector<std::int64_t> ids;
    for (const auto& f : *files) ids.push_back(f.media_id);
    return ids;
}

// A scan or an error counts while its size and time equal those in the media row, here 100 and
// 1001, and a scan must also carry the current model number, here 1. A photo with a valid scan or
// error leaves the pending list but stays in the total. Videos, unmanaged folders and plain
// duplicates are in neither.
TEST(FacePendingWork, OnlyPhotosWithoutACurrentResultArePending) {
    struct Case {
        const char* name;
        std::string change;
        bool pending;
        bool in_total;
    } cases[] = {
        {"never analysed", "", true, true},
        {"current face scan", "INSERT INTO face_scan VALUES(1,100,1001,0,1)", false, true},
        {"scan of an older model", "INSERT INTO face_scan VALUES(1,100,1001,0,2)", true, true},
        {"scan of another size", "INSERT INTO face_scan VALUES(1,99,1001,0,1)", true, true},
        {"error for the current file", "INSERT INTO face_scan_error VALUES(1,100,1001,'x')", false, true},
        {"error for an older file", "INSERT INTO face_scan_error VALUES(1,100,5,'x')", true, true},
        {"a video", "UPDATE media SET kind=1 WHERE id=1", false, false},
        {"unmanaged folder", "UPDATE media SET folder_id=2 WHERE id=1", false, false},
        {"plain duplicate", "UPDATE media SET duplicate_of=9 WHERE id=1", false, false},
        {"duplicate with a star", "UPDATE media SET duplicate_of=9, star=1 WHERE id=1", false, true},
    };
    for (const auto& c : cases) {
        FaceLibrary lib;
        FaceStore store(lib.lib());
        lib.photo(1);
        // Photo 9 is the original that the duplicate cases point to. It lies in the unmanaged
        // folder, so it adds nothing to the pending list or the total.
        lib.photo(9, FaceLibrary::kUnmanaged);
        if (!c.change.empty()) lib.exec(c.change);
        EXPECT_EQ(pending_ids(store), c.pending ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{}) << c.name;
        auto counts = store.face_scan_counts();
        ASSERT_TRUE(counts.ok());
        EXPECT_EQ(counts->total, c.in_total ? 1u : 0u) << c.name;
    }
}

// Photo 7 has the highest id yet comes first, because folders are ordered before the photos inside
// them. Within the other folder taken_at becomes 9, 8 and 7 for ids 1, 2 and 3, which reverses the
// id order.
TEST(FacePendingWork, ComesFolderByFolderInCaptureOrderOnePerAsk) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    lib.add_folder(3, "/early", "early", "0");
    for (std::int64_t id : {1, 2, 3}) lib.photo(id);
    lib.exec("UPDATE media SET taken_at=10-id");  // 3, 2, 1 by capture time
    MediaSpec early;
    early.id = 7;
    early.folder_id = 3;
    early.filename = "e.jpg";
    lib.add_media(early);
    EXPECT_EQ(pending_ids(store), (std::vector<std::int64_t>{7, 3, 2, 1}));
    EXPECT_EQ(pending_ids(store, 1), (std::vector<std::int64_t>{7}));
    // An empty list of faces is a result too: the photo counts as analysed and leaves the queue.
    lib.save(store, 7, {});
    EXPECT_EQ(pending_ids(store, 1), (std::vector<std::int64_t>{3})) << "each ask sees the last save";
}

// All three errors hide their photos at first. The purge lifts the one that a later attempt might
// overcome and keeps the two content markers, so files that are not pictures do not come back with
// each purge.
TEST(FacePendingWork, PurgeKeepsOnlyTheNotAPictureMarkers) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    for (std::int64_t id : {1, 2, 3}) lib.photo(id);
    ASSERT_TRUE(store.record_face_scan_error(lib.file(1), "photo_not_image_html").ok());
    ASSERT_TRUE(store.record_face_scan_error(lib.file(2), "photo_not_image_data").ok());
    ASSERT_TRUE(store.record_face_scan_error(lib.file(3), "decoder failed").ok());
    EXPECT_TRUE(pending_ids(store).empty());
    ASSERT_TRUE(store.purge_face_scan_errors().ok());
    EXPECT_EQ(pending_ids(store), (std::vector<std::int64_t>{3}));

    // A later error replaces the earlier one; a changed file is pending again.
    ASSERT_TRUE(store.record_face_scan_error(lib.file(3), "again").ok());
    // One row per photo: recording "again" took the place of any earlier error and did not add to
    // it.
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM face_scan_error WHERE media_id=3"), 1);
    // The marker was stored for the old size, so it no longer applies to photo 1. Photo 3 stays
    // out because its new error is current.
    lib.exec("UPDATE media SET size=5 WHERE id=1");
    EXPECT_EQ(pending_ids(store), (std::vector<std::int64_t>{1}));
}

TEST(FaceMediaPath, JoinsTheStoredFolderPathWithOneSlash) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    // The folder path is itself a slash, so a plain join would give "//a.jpg".
    lib.add_folder(3, "/", "/", "c");
    MediaSpec m;
    m.id = 5;
    m.folder_id = 3;
    m.filename = "a.jpg";
    m.mtime = 5;  // no nanoseconds: the seconds count
    lib.add_media(m);
    lib.photo(6, FaceLibrary::kUnmanaged);

    auto root = store.face_media_path(5);
    ASSERT_TRUE(root.ok() && root->has_value());
    EXPECT_EQ((*root)->path, "/a.jpg");
    // The 5 seconds are turned into 5 x 1,000,000,000 nanoseconds.
    EXPECT_EQ((*root)->mtime_ns, 5000000000);
    auto gone = store.face_media_path(6);
    ASSERT_TRUE(gone.ok() && gone->has_value()) << "no condition on managed folders";
    EXPECT_EQ((*gone)->path, "/gone/p6.jpg");
    // An unknown id is a successful answer without a value, which callers must tell apart from a
    // failed query.
    auto none = store.face_media_path(77);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);
}

// Photo 1: faces of person 7 (one ignored) and one without a person; photo 2: a face of person 8.
struct ListingLibrary : FaceLibrary {
    // Members are initialised after the base class and before the constructor body, so the library
    // is already open when the store takes it.
    FaceStore store{lib()};
    ListingLibrary() {
        photo(1);
        photo(2);
        // The faces get ids 1 to 4 in this order, and the expected lists below rely on it. Adding
        // a face in between would shift them.
        add_face(1, 7, false);
        add_face(1, 7, true);
        add_face(1, std::nullopt, false);
        add_face(2, 8, false);
        // Face 3 must end up with a NULL person, since that is what the filter for person 0 looks
        // for.
        exec("UPDATE face SET person_id=NULL WHERE person_id=999");
    }
    // Returns the ids in listing order, so that a whole page can be compared at once.
    std::vector<std::int64_t> page(FaceListQuery q) {
        auto rows = store.list_face_rows(q);
        EXPECT_TRUE(rows.ok()) << rows.error().text();
        std::vector<std::int64_t> ids;
        for (const auto& r : *rows) ids.push_back(r.id);
        return ids;
    }
};

// In the query no person means all faces, while 0 means faces without a person. The other fields
// are whether to include ignored faces, the limit and the offset. With limit 2 and offset 1 the
// rows 1, 2, 3, 4 give 2, 3. An offset past the last row gives an empty page and no error.
TEST(FaceListing, FiltersByPersonAndPagesInFaceOrder) {
    ListingLibrary lib;
    struct Case {
        const char* name;
        FaceListQuery query;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"every face", {std::nullopt, false, 100, 0}, {1, 3, 4}},
        {"with ignored", {std::nullopt, true, 100, 0}, {1, 2, 3, 4}},
        {"without a person", {0, true, 100, 0}, {3}},
        {"of person 7", {7, false, 100, 0}, {1}},
        {"of person 7 with ignored", {7, true, 100, 0}, {1, 2}},
        {"a page", {std::nullopt, true, 2, 1}, {2, 3}},
        {"past the end", {std::nullopt, true, 10, 4}, {}},
        {"limit 0", {std::nullopt, true, 0, 0}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(lib.page(c.query), c.ids) << c.name;

    // Photo 2 no longer has the size it was analysed with, so its face 4 drops out although the
    // row is still stored.
    lib.exec("UPDATE media SET size=1 WHERE id=2");
    EXPECT_EQ(lib.page({std::nullopt, true, 100, 0}), (std::vector<std::int64_t>{1, 2, 3}))
        << "faces of a changed file vanish until it is analysed again";
}

TEST(FaceListing, RowsCarryNamesAndBoxes) {
    ListingLibrary lib;
    lib.exec("UPDATE person SET name='Anna' WHERE id=7");
    // A suggestion is kept apart from the assignment: face 3 gets a suggested person while its
    // person_id stays empty.
    lib.exec("UPDATE face SET suggested_person_id=8, x=0.25 WHERE id=3");
    auto rows = lib.store.list_face_rows({std::nullopt, true, 100, 0});
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 4u);
    EXPECT_EQ((*rows)[0].person_name, std::optional<std::string>("Anna"));
    EXPECT_TRUE((*rows)[1].ignored);
    EXPECT_FALSE((*rows)[2].person_id);
    EXPECT_EQ((*rows)[2].suggested_person_id, 8);
    EXPECT_EQ((*rows)[2].x, 0.25f);
    EXPECT_FALSE((*rows)[3].person_name) << "person 8 is unnamed";

    // SQLite keeps 0.5 as a real number even in an integer column. The listing must report this as
    // an error and not round it to a flag.
    lib.exec("UPDATE face SET ignored=0.5 WHERE id=4");
    auto broken = lib.store.list_face_rows({std::nullopt, true, 100, 0});
    EXPECT_FALSE(broken.ok()) << "a column of the wrong type fails the listing";
}

// Unnamed people come first, here 11, 12 and 14 by id, followed by Alice and bob. Person 15 is
// missing because the only face is in an unmanaged folder, whereas person 14 is listed although
// the only face is ignored.
TEST(PeopleListing, UnnamedFirstThenByNameWithCounts) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    for (std::int64_t id : {1, 2, 3}) lib.photo(id);
    lib.photo(4, FaceLibrary::kUnmanaged);
    lib.add_face(1, 10, false);
    lib.add_face(2, 10, false);
    lib.add_face(2, 10, false);
    lib.add_face(1, 11, false);
    lib.add_face(1, 12, false);
    lib.add_face(1, 13, false);
    lib.add_face(3, 14, true);   // only ignored faces
    lib.add_face(4, 15, false);  // only in an unmanaged folder
    lib.exec("UPDATE person SET name='bob' WHERE id=10; UPDATE person SET name='Alice' WHERE id=13");
    auto people = store.list_people_rows();
    ASSERT_TRUE(people.ok());
    std::vector<std::int64_t> order;
    for (const auto& p : *people) order.push_back(p.id);
    EXPECT_EQ(order, (std::vector<std::int64_t>{11, 12, 14, 13, 10}));
    const auto& bob = people->back();
    // Person 10 has one face on photo 1 and two on photo 2: three faces, but two photos, as a
    // photo counts once.
    EXPECT_EQ(bob.face_count, 3u);
    EXPECT_EQ(bob.photo_count, 2u);
    EXPECT_EQ(bob.representative_face_id, 1);
    const auto& ignored = (*people)[2];
    // Ignored faces count for nothing and cannot represent the person, so both counts are 0 and
    // there is no representative face.
    EXPECT_EQ(ignored, (people::PersonListRow{14, std::nullopt, 0, 0, std::nullopt}));
}

TEST(FaceCounts, CountCurrentScansPhotosAndEligibleFaces) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    for (std::int64_t id : {1, 2, 3}) lib.photo(id);
    lib.add_face(1, 5, false);
    lib.add_face(1, 5, true);
    lib.add_face(2, 5, false, 2);  // an older model: not current
    auto counts = store.face_scan_counts();
    ASSERT_TRUE(counts.ok());
    // One photo has a current scan, three photos are eligible, and one face counts. The ignored
    // face on photo 1 is left out, and so is the face on photo 2, whose scan is not current.
    EXPECT_EQ(*counts, (people::FaceScanCounts{1, 3, 1}));
}

}  // namespace
}  // namespace kestil::testing
