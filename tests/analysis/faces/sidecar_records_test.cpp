// Faces to and from sidecar records, on the store alone.
#include <gtest/gtest.h>

#include <limits>

#include "common/i18n.h"
#include "library/store/faces/embedding_blob.h"
#include "tests/analysis/faces/face_library.h"

namespace kestil::testing {
namespace {

using people::FaceStore;
using sidecar::FaceRecord;

// Drives the import and export of face records straight through FaceStore and checks the outcome
// by reading rows back with SQL. Import tests hand a list of records to ImportLibrary, which
// passes them on with the photo's own file size and time, then look at faces, persons, scan rows
// and pending photos. An import ends in one of three ways: a database error, a refusal text with
// the photo left as it was, or neither, when the records were taken. Export tests go the other
// way, from rows planted by SQL to records.
FaceRecord record(std::optional<std::string> key, std::optional<std::string> name,
                  std::vector<float> embedding = at_angle(0), bool ignored = false) {
    // The box is the same for every record made here, so records of one photo differ only in
    // embedding, person and the ignored flag.
    return FaceRecord{std::move(key), std::move(name), {0.1f, 0.2f, 0.3f, 0.4f}, std::move(embedding), ignored};
}

struct ImportLibrary : FaceLibrary {
    // The base class is built before this member, so lib() is usable here; the photos are added
    // afterwards, in the constructor body.
    FaceStore store{lib()};
    ImportLibrary() {
        photo(1);
        photo(2);
    }
    // Size and time come from the library's own file row, so an accepted import counts as current
    // and the photo stops being pending. The outer result carries a database error, the inner
    // string the reason for a refusal.
    db::SqlResult<std::optional<std::string>> import(std::int64_t media, const std::vector<FaceRecord>& faces) {
        const auto f = file(media);
        return store.import_faces_from_sidecar(media, f.size, f.mtime_ns, faces);
    }
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    void import_ok(std::int64_t media, const std::vector<FaceRecord>& faces) {
        auto r = import(media, faces);
        ASSERT_TRUE(r.ok()) << r.error().text();
        ASSERT_FALSE(r->has_value()) << **r;
    }
    std::optional<std::string> name_of_key(const std::string& key) {
        auto st = lib().prepare("SELECT name FROM person WHERE person_key=?1");
        st->bind(1, std::string_view(key));
        // A missing person gets a marker text, since an empty optional already means a person
        // whose name is NULL.
        if (*st->step() != db::Step::Row) return std::string("<no person>");
        return st->column_opt_text(0);
    }
    // The key is pasted into the SQL text, so it must hold no single quote.
    std::int64_t person_by_key(const std::string& key) {
        return scalar("SELECT id FROM person WHERE person_key='" + key + "'");
    }
};

TEST(FaceSidecarExport, EveryFaceInFaceOrderWithItsPersonsKeyAndName) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    lib.photo(1);
    const auto anna = lib.add_person("key-anna", "Anna");
    const auto nameless = lib.add_person("key-x");
    // Rows are written by SQL so that the embedding bytes are exactly those given, even a length
    // that is no whole number of floats. The box values are exact binary fractions, so the records
    // can be compared with == below.
    auto add = [&](std::optional<std::int64_t> person, const std::string& blob_hex, int ignored) {
        lib.exec("INSERT INTO face(media_id,person_id,x,y,w,h,embedding,ignored) VALUES(1," +
                 (person ? std::to_string(*person) : std::string("NULL")) + ",0.5,0.25,0.125,1,x'" + blob_hex + "'," +
                 std::to_string(ignored) + ")");
    };
    add(anna, "0000803f00000040", 0);  // 1.0, 2.0
    // Four bytes make the float 1.0 and the two left over are dropped; the face is still exported.
    add(nameless, "0000803f0000", 0);  // 6 bytes: one float
    add(std::nullopt, "", 1);

    auto records = store.faces_for_sidecar(1);
    ASSERT_TRUE(records.ok()) << records.error().text();
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ((*records)[0], (FaceRecord{"key-anna", "Anna", {0.5f, 0.25f, 0.125f, 1.0f}, {1.0f, 2.0f}, false}));
    EXPECT_EQ((*records)[1], (FaceRecord{"key-x", std::nullopt, {0.5f, 0.25f, 0.125f, 1.0f}, {1.0f}, false}));
    EXPECT_EQ((*records)[2], (FaceRecord{std::nullopt, std::nullopt, {0.5f, 0.25f, 0.125f, 1.0f}, {}, true}));
}

TEST(FaceSidecarImport, PersonsAreFoundOrMadeByKey) {
    ImportLibrary lib;
    // One key twice gives one person with two faces, so the centroid counts 2. The record without
    // a key keeps its face but has no person, whatever its name says.
    lib.import_ok(1, {record("k1", "Anna"), record("k1", std::nullopt, at_angle(10)), record(std::nullopt, "Ghost")});
    EXPECT_EQ(lib.name_of_key("k1"), "Anna");
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM person"), 1) << "a record without a key makes no person";
    const auto faces = lib.faces_of(1);
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_EQ(lib.person_of(faces[0]), lib.person_by_key("k1"));
    EXPECT_EQ(lib.person_of(faces[1]), lib.person_by_key("k1"));
    EXPECT_FALSE(lib.person_of(faces[2]));
    for (auto f : faces) EXPECT_FALSE(lib.suggestion_of(f));
    EXPECT_EQ(lib.centroid(lib.person_by_key("k1"))->second, 2);
    EXPECT_EQ(lib.scalar("SELECT detected FROM face_scan WHERE media_id=1"), 3);
    EXPECT_TRUE(lib.store.next_pending_face_media(10)->size() == 1u) << "photo 1 is current, photo 2 pending";

    // A record without a name keeps the stored one; one with another name renames the person.
    lib.import_ok(2, {record("k1", std::nullopt)});
    EXPECT_EQ(lib.name_of_key("k1"), "Anna");
    lib.import_ok(2, {record("k1", "Anne")});
    EXPECT_EQ(lib.name_of_key("k1"), "Anne");
}

// Faces the analysis would not keep are left out as a face run leaves them out; a record of a face
// the library cannot hold refuses the photo, which keeps what it had and stays pending for the run.
TEST(FaceSidecarImport, RecordsTheLibraryMustNotHoldAreLeftOutOrRefuseThePhoto) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::string long_name;
    // 600 bytes in all: the limit of 200 counts characters, so a check on bytes would wrongly
    // refuse this name.
    for (int i = 0; i < 200; ++i) long_name += "\u3042";  // 200 characters of three bytes
    // Whether a face is worth keeping weighs more than the limits: the last case has a name that
    // is too long, but its empty embedding leaves it out before the name can refuse the photo.
    enum Outcome { kept, left_out, refused };
    struct Case {
        const char* name;
        FaceRecord face;
        Outcome outcome;
    } cases[] = {
        {"plain", record("k", "Anna"), kept},
        {"empty embedding", record("k", "Anna", {}), left_out},
        {"NaN in the embedding", record("k", "Anna", {0.5f, nan}), left_out},
        {"infinity in the embedding", record("k", "Anna", {inf, 0.5f}), left_out},
        {"infinity in the box", FaceRecord{"k", "Anna", {0, 0, inf, 1}, at_angle(0), false}, left_out},
        {"4096 numbers", record("k", "Anna", std::vector<float>(4096, 0.01f)), kept},
        {"4097 numbers", record("k", "Anna", std::vector<float>(4097, 0.01f)), refused},
        {"a name of 200 characters", record("k", long_name), kept},
        {"a name of 201 characters", record("k", long_name + "a"), refused},
        {"a name of 201 characters on a face the analysis would not keep", record("k", long_name + "a", {}),
         left_out},
    };
    for (const auto& c : cases) {
        ImportLibrary lib;
        // The photo starts with one analysed face, so a refusal can be told from an import by
        // whether that face is still there.
        lib.save(lib.store, 1, {detected(at_angle(45))});
        const auto before = lib.faces_of(1);
        // The second record is always good. It must come in beside a record that is left out, but
        // must not come in when the first one refuses the photo.
        auto r = lib.import(1, {c.face, record("other", "Bo", at_angle(90))});
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
        EXPECT_EQ(r->has_value(), c.outcome == refused) << c.name;
        if (c.outcome == refused) {
            EXPECT_EQ(lib.faces_of(1), before) << c.name;
            EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM person WHERE person_key IN ('k','other')"), 0) << c.name;
            EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM face_scan WHERE media_id=1"), 1) << c.name;
            continue;
        }
        // The old face is replaced in both outcomes: two faces when the record is kept, only Bo's
        // when it is left out.
        EXPECT_EQ(lib.faces_of(1).size(), c.outcome == kept ? 2u : 1u) << c.name;
        EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM person WHERE person_key='k'"), c.outcome == kept ? 1 : 0) << c.name;
        // The detected count is that of the records given, so it stays 2 when one of them is left
        // out.
        EXPECT_EQ(lib.scalar("SELECT detected FROM face_scan WHERE media_id=1"), 2) << c.name;
    }
    // Here the photo has no earlier scan, so a refusal must leave no scan row and both photos
    // pending.
    ImportLibrary lib;
    auto r = lib.import(1, {record("k", long_name + "a")});
    ASSERT_TRUE(r.ok() && r->has_value());
    EXPECT_EQ(**r, i18n::tr("face.person_name_too_long", {{"max", "200"}}));
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM face_scan"), 0) << "the photo is not marked as analysed";
    EXPECT_EQ(lib.store.next_pending_face_media(10)->size(), 2u);
}

TEST(FaceSidecarImport, ABlankNameNamesNobody) {
    ImportLibrary lib;
    // The second name is a space and an ideographic space, so blank covers more than ASCII. Both
    // persons are still made, with a NULL name.
    lib.import_ok(1, {record("k1", ""), record("k2", " \u3000")});
    EXPECT_EQ(lib.name_of_key("k1"), std::nullopt);
    EXPECT_EQ(lib.name_of_key("k2"), std::nullopt);
    lib.exec("UPDATE person SET name='Anna' WHERE person_key='k1'");
    lib.import_ok(2, {record("k1", "")});
    EXPECT_EQ(lib.name_of_key("k1"), "Anna") << "a blank name keeps the stored one";
}

TEST(FaceSidecarImport, ReplacesThePhotosFacesAndRecomputesTheirFormerPersons) {
    ImportLibrary lib;
    lib.save(lib.store, 1, {detected(at_angle(0))});
    lib.save(lib.store, 2, {detected(at_angle(5))});
    const auto former = *lib.person_of(lib.faces_of(1)[0]);
    // Faces 5 degrees apart share one person, which the count of 2 confirms before the import
    // takes one away.
    ASSERT_EQ(lib.centroid(former)->second, 2);
    lib.exec("INSERT INTO face_scan_error(media_id,size,mtime_ns,message) VALUES(1,1,1,'x')");

    // An empty list is a valid result: the photo is analysed with 0 faces, and its old error row
    // goes too.
    lib.import_ok(1, {});
    EXPECT_TRUE(lib.faces_of(1).empty());
    EXPECT_EQ(lib.scalar("SELECT detected FROM face_scan WHERE media_id=1"), 0);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM face_scan_error"), 0);
    EXPECT_EQ(lib.centroid(former)->second, 1) << "the replaced face left its person's centroid";
}

// Reading back what the library holds (the sidecar it wrote, read again by a later scan) keeps
// every face with its id, person and suggestion, so crops and listings tied to the ids stay; a
// record that differs changes that face alone.
TEST(FaceSidecarImport, AFaceARecordDescribesKeepsItsIdAndWhatItHas) {
    ImportLibrary lib;
    lib.save(lib.store, 2, {detected(at_angle(0))});
    const auto anna = *lib.person_of(lib.faces_of(2)[0]);
    // The name is set before photo 1 is saved, so the face at 2 degrees gets Anna as a suggestion.
    lib.exec("UPDATE person SET name='Anna' WHERE id=" + std::to_string(anna));
    lib.save(lib.store, 1, {detected(at_angle(2)), detected(at_angle(60))});
    const auto faces = lib.faces_of(1);
    ASSERT_EQ(faces.size(), 2u);
    ASSERT_EQ(lib.suggestion_of(faces[0]), anna);
    const auto first_person = lib.person_of(faces[0]);
    const auto second_person = lib.person_of(faces[1]);

    auto records = lib.store.faces_for_sidecar(1);
    ASSERT_TRUE(records.ok());
    lib.import_ok(1, *records);
    EXPECT_EQ(lib.faces_of(1), faces);
    EXPECT_EQ(lib.person_of(faces[0]), first_person);
    EXPECT_EQ(lib.person_of(faces[1]), second_person);
    EXPECT_EQ(lib.suggestion_of(faces[0]), anna);
    EXPECT_EQ(lib.scalar("SELECT detected FROM face_scan WHERE media_id=1"), 2);

    // Another run changed the sidecar: the first face is Anna's and ignored, the second is gone, a
    // third is new.
    auto changed = *records;
    // Only the key is changed, not the name: the key decides the person. The face keeps its id
    // although person and ignored flag differ, so neither takes part in matching a record to a
    // stored face.
    changed[0].person_key = (*lib.store.faces_for_sidecar(2))[0].person_key;
    changed[0].ignored = true;
    changed.pop_back();
    changed.push_back(record("k-new", "Bo", at_angle(120)));
    lib.import_ok(1, changed);
    const auto after = lib.faces_of(1);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], faces[0]);
    // SQLite may reuse the id of a deleted last row, so a strictly greater id shows that the new
    // face does not take over the id of the gone one.
    EXPECT_GT(after[1], faces[1]) << "the gone face went, the new one is a new row";
    EXPECT_EQ(lib.person_of(faces[0]), anna);
    EXPECT_EQ(lib.column_of_face("ignored", faces[0]), 1);
    EXPECT_FALSE(lib.suggestion_of(faces[0])) << "a face moved to a person loses its suggestion";
    EXPECT_EQ(lib.person_of(after[1]), lib.person_by_key("k-new"));
}

TEST(FaceSidecarImport, AFailingImportChangesNothing) {
    ImportLibrary lib;
    lib.save(lib.store, 1, {detected(at_angle(0))});
    const auto faces = lib.faces_of(1);
    // A temporary trigger exists only on the connection that made it, so it has to be the one the
    // store writes through. ABORT undoes just the failing statement; the person made for the first
    // record and any other earlier change must be rolled back by the import itself.
    lib.exec(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON face WHEN NEW.ignored=1 BEGIN SELECT RAISE(ABORT,'boom'); END");
    auto r = lib.import(1, {record("new-key", "Anna"), record(std::nullopt, std::nullopt, at_angle(0), true)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "boom");
    EXPECT_EQ(lib.faces_of(1), faces);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM person WHERE person_key='new-key'"), 0);
}

}  // namespace
}  // namespace kestil::testing
