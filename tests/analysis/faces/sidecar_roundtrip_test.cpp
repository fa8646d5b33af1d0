// Faces and people travel through the folder sidecars: a library analysed and edited writes them,
// a fresh library scanning the same folders gets the same people and assignments back. Real photo
// files, the real sidecar writer and reader, and the scan's own sidecar sync.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <tuple>

#include "analysis/faces/people/face_edit_flow.h"
#include "analysis/faces/people/face_sidecar_import.h"
#include "analysis/faces/people/face_sidecar_sync.h"
#include "analysis/faces/people/face_update_lock.h"
#include "common/i18n.h"
#include "tests/analysis/faces/face_library.h"
#include "tests/indexer/scan/scan_fixture.h"
#include "tests/userdata/sidecar/files.h"

namespace kestil::testing {
namespace {

using people::FaceStore;

// What the scan's sidecar sync is given for faces; automatic tags are not part of these tests.
struct FaceImports : indexer::SidecarSideImports {
    PoisonLock* face_update_lock() override { return &people::face_update_lock(); }
    Result<std::vector<std::string>> import_faces(db::Connection& library, const indexer::FaceImport& entry) override {
        return people::import_sidecar_face_scan(library, entry);
    }
    Status import_auto_tags(db::Connection&, const indexer::AutoTagImport&) override { return {}; }
    std::optional<std::string> refuse_edit(std::string_view) override { return std::nullopt; }
};

struct Snapshot {
    std::map<std::string, std::vector<sidecar::FaceRecord>> faces;  // by file path
    // (key, name, face count, photo count) in listing order
    std::vector<std::tuple<std::string, std::optional<std::string>, std::uint32_t, std::uint32_t>> people;
};

Snapshot snapshot(ScanFixture& lib) {
    Snapshot s;
    auto conn = lib.open();
    FaceStore store(conn);
    auto media =
        conn.prepare("SELECT m.id, f.path || '/' || m.filename FROM media m JOIN folder f ON f.id=m.folder_id");
    while (*media->step() == db::Step::Row) {
        auto faces = store.faces_for_sidecar(media->column_int(0));
        EXPECT_TRUE(faces.ok());
        s.faces[media->column_text(1)] = *faces;
    }
    auto people = store.list_people_rows();
    EXPECT_TRUE(people.ok());
    for (const auto& p : *people) {
        auto key = conn.prepare("SELECT person_key FROM person WHERE id=?1");
        key->bind(1, p.id);
        (void)key->step();
        s.people.emplace_back(key->column_text(0), p.name, p.face_count, p.photo_count);
    }
    return s;
}

std::int64_t only_face(db::Connection& conn, std::int64_t media, int index = 0) {
    auto st = conn.prepare("SELECT id FROM face WHERE media_id=?1 ORDER BY id LIMIT 1 OFFSET ?2");
    st->bind(1, media).bind(2, index);
    EXPECT_EQ(*st->step(), db::Step::Row);
    return st->column_int(0);
}

// A fresh library whose root is another fixture's photo tree, with the face import wired in.
void scan_tree_into(ScanFixture& fresh, const std::string& root) {
    fresh.inputs().directory = root;
    fresh.inputs().roots = {roots::RootSetting{root, roots::RootPolicy::Always}};
    fresh.hooks().sidecar_imports = std::make_shared<FaceImports>();
    fresh.scan_ok();
}

TEST(FaceSidecarRoundTrip, AFreshLibraryGetsThePeopleAndAssignmentsBack) {
    ScanFixture original;
    original.write_photo("p1.jpg");
    original.write_photo("p2.jpg", "2021:05:07 07:08:09");
    original.write_photo("trip/p3.jpg", "2021:05:08 07:08:09");
    original.scan_ok();

    {
        auto conn = original.open();
        FaceStore store(conn);
        const auto save = [&](const std::string& rel, std::vector<people::DetectedFace> faces) {
            auto file = store.face_media_path(original.media_id(rel));
            ASSERT_TRUE(file.ok() && *file);
            auto guard = db::lock_library_writer();
            ASSERT_TRUE(store.save_face_scan(**file, faces, {}).ok());
        };
        save("p1.jpg", {detected(at_angle(0)), detected(at_angle(90), 0.5f)});
        save("p2.jpg", {detected(at_angle(3)), detected(at_angle(180), 0.5f)});
        save("trip/p3.jpg", {detected(at_angle(91))});
        std::vector<std::int64_t> ids = {original.media_id("p1.jpg"), original.media_id("p2.jpg"),
                                         original.media_id("trip/p3.jpg")};
        ASSERT_TRUE(people::sync_face_sidecar(original.paths().library_db, ids).ok());

        // The user's edits, through the commands' flow (each rewrites its sidecars).
        const auto p1_a = only_face(conn, ids[0]);
        const auto p1_b = only_face(conn, ids[0], 1);
        const auto p2_b = only_face(conn, ids[1], 1);
        ASSERT_TRUE(people::name_face(original.paths(), p1_a, "Anna").ok());
        auto person_of_p1_b = conn.query_int("SELECT person_id FROM face WHERE id=" + std::to_string(p1_b));
        ASSERT_TRUE(people::name_person(original.paths(), *person_of_p1_b, " Bo ").ok());
        ASSERT_TRUE(people::ignore_face(original.paths(), p2_b, true).ok());
        ASSERT_TRUE(people::assign_face(original.paths(), only_face(conn, ids[1]),
                                        *conn.query_int("SELECT person_id FROM face WHERE id=" + std::to_string(p1_a)))
                        .ok());
    }
    const Snapshot before = snapshot(original);
    ASSERT_EQ(before.people.size(), 3u);
    EXPECT_NE(read_text(sidecar_of(original.root())).find("\"Anna\""), std::string::npos);

    ScanFixture fresh;
    scan_tree_into(fresh, original.root());
    const Snapshot after = snapshot(fresh);
    EXPECT_EQ(after.people, before.people);
    EXPECT_EQ(after.faces, before.faces);

    // The restored faces are current: the fresh library has nothing to analyse.
    auto conn = fresh.open();
    FaceStore store(conn);
    EXPECT_TRUE(store.next_pending_face_media(10)->empty());
}

std::string number_list(std::size_t n, const std::string& value) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + value;
    return s + "]";
}

std::string face_json(const std::string& key, const std::string& name, const std::string& embedding) {
    return R"({"person_key":")" + key + R"(","name":)" + name + R"(,"bbox":[0.1,0.2,0.3,0.4],"embedding":)" +
           embedding + R"(,"ignored":false})";
}

// Damaged face records skip only themselves; a record the library cannot hold (an over-long name or
// embedding) leaves its photo without faces and pending for the face run; the rest of the folder
// imports.
TEST(FaceSidecarRoundTrip, DamagedFaceEntriesSkipOnlyThemselves) {
    ScanFixture fix;
    fix.write_photo("a.jpg");
    fix.write_photo("b.jpg");
    fix.write_photo("c.jpg");
    auto identity = [&](const std::string& rel) {
        struct stat st {};
        ::stat(fix.path(rel).c_str(), &st);
        return R"("size":)" + std::to_string(st.st_size) + R"(,"mtime_ns":)" +
               std::to_string(std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec);
    };
    auto entry = [&](const std::string& rel, const std::string& faces) {
        return "\"" + rel + R"(":{"rating":4,"face_scan":{)" + identity(rel) + R"(,"model_rev":1,"faces":[)" + faces +
               "]}}";
    };
    const std::string long_name(201, 'n');
    const std::string good = "[0.6,0.8]";
    const std::string faces_a =
        face_json("k1", R"("Anna")", good) + "," + face_json("k4", R"("Inf")", "[1e39,0.5]") + "," +
        face_json("k5", R"("  ")", good);
    const std::string faces_c = face_json("k6", R"("Cleo")", good) + "," +
                                face_json("k2", R"("Huge")", number_list(5000, "0.01")) + "," +
                                face_json("k3", "\"" + long_name + "\"", good);
    const std::string doc = R"({"version":1,"files":{)" + entry("a.jpg", faces_a) + "," +
                            entry("b.jpg", face_json("k1", "null", "[0.8,0.6]")) + "," + entry("c.jpg", faces_c) +
                            "}}";
    write_text(sidecar_of(fix.root()), doc);
    fix.hooks().sidecar_imports = std::make_shared<FaceImports>();
    const auto stats = fix.scan_ok();

    EXPECT_EQ(fix.count("SELECT COUNT(*) FROM media WHERE rating=4"), 3) << "the folder's other data imports";
    const auto a = fix.media_id("a.jpg");
    EXPECT_EQ(fix.count("SELECT COUNT(*) FROM face WHERE media_id=" + std::to_string(a)), 2);
    EXPECT_EQ(fix.count("SELECT detected FROM face_scan WHERE media_id=" + std::to_string(a)), 3);
    EXPECT_EQ(fix.count("SELECT COUNT(*) FROM person WHERE person_key IN ('k2','k4')"), 0);
    EXPECT_EQ(fix.count("SELECT COUNT(*) FROM person WHERE person_key='k5' AND name IS NULL"), 1);
    EXPECT_EQ(fix.count("SELECT COUNT(*) FROM person WHERE person_key='k1' AND name='Anna'"), 1);
    EXPECT_EQ(fix.count("SELECT COUNT(*) FROM face WHERE media_id=" + std::to_string(fix.media_id("b.jpg"))), 1);
    EXPECT_EQ(fix.count("SELECT sample_count FROM person_embedding e JOIN person p ON p.id=e.person_id "
                        "WHERE p.person_key='k1'"),
              2);

    // The record the library cannot hold goes alone; the over-long name comes in cut to what naming
    // accepts, and the photo is analysed, so no face run replaces its faces and names.
    const auto c = fix.media_id("c.jpg");
    EXPECT_EQ(fix.count("SELECT COUNT(*) FROM face WHERE media_id=" + std::to_string(c)), 2);
    EXPECT_EQ(fix.count("SELECT detected FROM face_scan WHERE media_id=" + std::to_string(c)), 3);
    EXPECT_EQ(fix.count("SELECT COUNT(*) FROM person WHERE person_key='k6' AND name='Cleo'"), 1);
    EXPECT_EQ(fix.count("SELECT COUNT(*) FROM person WHERE person_key='k3' AND name='" + std::string(200, 'n') + "'"),
              1);
    auto conn = fix.open();
    FaceStore store(conn);
    auto pending = store.next_pending_face_media(10);
    ASSERT_TRUE(pending.ok());
    EXPECT_TRUE(pending->empty());

    // The scan names the file and says what was not taken as it was.
    ASSERT_EQ(stats.folder_failures.size(), 1u);
    const auto& note = stats.folder_failures[0];
    EXPECT_EQ(note.kind, indexer::FolderFailure::Kind::sidecar_entries);
    EXPECT_EQ(note.folder, fix.root());
    EXPECT_EQ(note.error, i18n::tr("face.sidecar_name_shortened", {{"file", "c.jpg"}, {"max", "200"}}) + "\n" +
                              i18n::tr("face.sidecar_embedding_too_long",
                                       {{"file", "c.jpg"}, {"count", "5000"}, {"max", "4096"}}));
}

// What naming accepts comes back from the sidecars: a person named with the longest name naming
// allows keeps every face through a rebuild, and a longer name is refused when naming.
TEST(FaceSidecarRoundTrip, TheLongestNameNamingAcceptsComesBack) {
    ScanFixture original;
    original.write_photo("p1.jpg");
    original.write_photo("p2.jpg", "2021:05:07 07:08:09");
    original.scan_ok();
    std::string longest;
    for (int i = 0; i < 200; ++i) longest += "\u540d";  // 200 characters of three bytes
    {
        auto conn = original.open();
        FaceStore store(conn);
        std::vector<std::int64_t> ids = {original.media_id("p1.jpg"), original.media_id("p2.jpg")};
        for (auto id : ids) {
            auto file = store.face_media_path(id);
            ASSERT_TRUE(file.ok() && *file);
            const std::vector<people::DetectedFace> faces = {detected(at_angle(0))};
            auto guard = db::lock_library_writer();
            ASSERT_TRUE(store.save_face_scan(**file, faces, {}).ok());
        }
        ASSERT_TRUE(people::sync_face_sidecar(original.paths().library_db, ids).ok());
        const auto person = *conn.query_int("SELECT person_id FROM face WHERE media_id=" + std::to_string(ids[0]));
        auto refused = people::name_person(original.paths(), person, longest + "x");
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), i18n::tr("face.person_name_too_long", {{"max", "200"}}));
        ASSERT_TRUE(people::name_person(original.paths(), person, " " + longest + " ").ok());
    }
    const Snapshot before = snapshot(original);
    ASSERT_EQ(before.people.size(), 1u);
    EXPECT_EQ(std::get<1>(before.people[0]), longest);
    EXPECT_EQ(std::get<2>(before.people[0]), 2u);

    ScanFixture fresh;
    scan_tree_into(fresh, original.root());
    EXPECT_EQ(snapshot(fresh).people, before.people);
    EXPECT_EQ(snapshot(fresh).faces, before.faces);
}

}  // namespace
}  // namespace kestil::testing
