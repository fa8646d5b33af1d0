// The face edits as the commands run them: locks, sidecar rewrites and the events asked for.
#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/faces/people/face_edit_flow.h"
#include "common/i18n.h"
#include "tests/analysis/faces/face_library.h"
#include "tests/indexer/scan/scan_fixture.h"
#include "tests/userdata/sidecar/files.h"

namespace kestil::testing {
namespace {

using people::FaceStore;

// Two scanned photos in the root folder, one face each, and no sidecar yet.
struct FlowLibrary : ScanFixture {
    std::int64_t face1 = 0, face2 = 0, person1 = 0;
    // The scan has to come before the faces are saved: media_id looks up the rows it creates, and
    // each face belongs to one of them.
    FlowLibrary() {
        write_photo("a.jpg");
        write_photo("b.jpg");
        scan_ok();
        auto conn = open();
        FaceStore store(conn);
        for (const char* rel : {"a.jpg", "b.jpg"}) {
            auto file = store.face_media_path(media_id(rel));
            // a.jpg gets 0 degrees and b.jpg 90, a dot product of about 0, so grouping has no
            // reason to put the two faces under one person.
            EXPECT_TRUE(store.save_face_scan(**file, std::vector{detected(at_angle(rel[0] == 'a' ? 0 : 90))}, {}).ok());
        }
        face1 = count("SELECT id FROM face WHERE media_id=" + std::to_string(media_id("a.jpg")));
        face2 = count("SELECT id FROM face WHERE media_id=" + std::to_string(media_id("b.jpg")));
        person1 = count("SELECT person_id FROM face WHERE id=" + std::to_string(face1));
    }
    std::string sidecar() { return read_text(sidecar_of(root())); }
};

TEST(FaceEditFlow, EachEditRewritesTheSidecarAndAsksForBothEvents) {
    FlowLibrary lib;
    auto named = people::name_face(lib.paths(), lib.face1, "Anna");
    ASSERT_TRUE(named.ok()) << named.error();
    EXPECT_TRUE(named->people_changed && named->library_changed);
    EXPECT_NE(lib.sidecar().find("\"Anna\""), std::string::npos);
    EXPECT_EQ(lib.sidecar().find("b.jpg"), std::string::npos) << "only the face's photo";

    // Naming moved the face to a new person, so the id is read again; lib.person1 is still the one
    // from before the edit.
    const auto anna = lib.count("SELECT person_id FROM face WHERE id=" + std::to_string(lib.face1));
    ASSERT_TRUE(people::assign_face(lib.paths(), lib.face2, anna).ok());
    ASSERT_TRUE(people::name_person(lib.paths(), anna, "Anne").ok());
    // Read after both edits: the assignment brings b.jpg into the sidecar, and the rename has to
    // replace the old name there rather than add the new one beside it.
    const auto text = lib.sidecar();
    EXPECT_EQ(text.find("\"Anna\""), std::string::npos);
    EXPECT_NE(text.find("b.jpg"), std::string::npos);
    EXPECT_NE(text.find("\"Anne\""), std::string::npos);

    ASSERT_TRUE(people::ignore_face(lib.paths(), lib.face2, true).ok());
    EXPECT_NE(lib.sidecar().find("\"ignored\": true"), std::string::npos);

    auto nobody = people::name_person(lib.paths(), 999, "Nobody");
    ASSERT_TRUE(nobody.ok()) << "an unknown person changes nothing and is no error";
    // An edit that matched no row still asks for both events, so a caller cannot take them as
    // proof that something changed.
    EXPECT_TRUE(nobody->people_changed && nobody->library_changed);
}

TEST(FaceEditFlow, FailuresGiveTheirTextAndNoEvents) {
    {
        FlowLibrary lib;
        auto blank = people::name_face(lib.paths(), lib.face1, "  ");
        ASSERT_FALSE(blank.ok());
        EXPECT_EQ(blank.error(), "Invalid parameter name: name must not be empty");
        auto missing = people::ignore_face(lib.paths(), 999, true);
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error(), "Query returned no rows");
        // The fixture starts without a sidecar, so its absence here shows that neither failed edit
        // wrote one.
        EXPECT_FALSE(std::filesystem::exists(sidecar_of(lib.root())));
    }
    {
        FlowLibrary lib;
        PoisonLock face_lock;
        // Poisoned before the edit, so that taking this lock is what fails; the check on person_id
        // then shows that nothing was changed.
        face_lock.poison();
        people::FaceEditLocks locks;
        locks.face_update = &face_lock;
        auto r = people::assign_face(lib.paths(), lib.face1, std::nullopt, locks);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), i18n::tr("app.face_lock_unavailable"));
        EXPECT_EQ(lib.count("SELECT person_id FROM face WHERE id=" + std::to_string(lib.face1)), lib.person1);
        EXPECT_TRUE(face_lock.try_lock().has_value()) << "the lock is given back";
    }
    {
        FlowLibrary lib;
        PoisonLock writer;
        writer.poison();
        people::FaceEditLocks locks;
        // face_update keeps its default here, so the error text tells which of the two locks
        // refused.
        locks.library_writer = &writer;
        auto r = people::assign_face(lib.paths(), lib.face1, std::nullopt, locks);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), i18n::tr("app.database_write_lock_failed"));
        EXPECT_EQ(lib.count("SELECT person_id FROM face WHERE id=" + std::to_string(lib.face1)), lib.person1);
    }
}

// Once the database change has committed, a sidecar that cannot be written is a warning: the edit
// reports success and asks for its events, so the page refreshes and a retried "name this face"
// cannot make a second person.
TEST(FaceEditFlow, ASidecarThatCannotBeWrittenIsAWarningAfterTheChange) {
    FlowLibrary lib;
    std::filesystem::create_directory(sidecar_of(lib.root()));  // a directory where the sidecar file belongs
    auto assigned = people::assign_face(lib.paths(), lib.face1, std::nullopt);
    ASSERT_TRUE(assigned.ok()) << assigned.error();
    EXPECT_TRUE(assigned->people_changed && assigned->library_changed);
    ASSERT_TRUE(assigned->sidecar_warning.has_value());
    // Filling the placeholder with an empty string leaves the fixed start of the message, and
    // rfind at position 0 returns 0 just when the warning begins with it. The error detail that
    // follows is left unchecked.
    EXPECT_EQ(assigned->sidecar_warning->rfind(i18n::tr("app.face_save_failed", {{"error", ""}}), 0), 0u)
        << *assigned->sidecar_warning;
    // SQLite yields 1 for a true IS NULL, so 1 means the face has no person.
    EXPECT_EQ(lib.count("SELECT person_id IS NULL FROM face WHERE id=" + std::to_string(lib.face1)), 1);

    // Counted after the unassignment, when the face's former person still has its row; naming then
    // adds exactly one.
    const auto persons = lib.count("SELECT COUNT(*) FROM person");
    auto named = people::name_face(lib.paths(), lib.face1, "Anna");
    ASSERT_TRUE(named.ok()) << named.error();
    EXPECT_TRUE(named->sidecar_warning.has_value());
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM person"), persons + 1);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM person WHERE name='Anna'"), 1) << "one person, not a retry's second";
}

}  // namespace
}  // namespace kestil::testing
