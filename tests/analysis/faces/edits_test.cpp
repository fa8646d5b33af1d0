// Face and person edits: assign, ignore and restore, rename, name a face as a new person.
#include <gtest/gtest.h>

#include <functional>

#include "common/i18n.h"
#include "library/store/faces/embedding_blob.h"
#include "tests/analysis/faces/face_library.h"

namespace kestil::testing {
namespace {

using people::FaceStore;

// `n` characters of three bytes each.
std::string long_name(int n) {
    // long_name(200) is 600 bytes but 200 characters, so it tells a limit counted in characters
    // from one counted in bytes: renaming accepts it, while one more "a" makes 201 and is refused.
    std::string s;
    for (int i = 0; i < n; ++i) s += "\u3042";
    return s;
}

// Three photos, one face each, at 0, 10 and 90 degrees: faces 0 and 1 share person A, face 2 is B.
struct EditLibrary : FaceLibrary {
    FaceStore store{lib()};
    std::vector<std::int64_t> face;
    std::int64_t a = 0, b = 0;

    EditLibrary() {
        const double angles[] = {0, 10, 90};
        for (int i = 0; i < 3; ++i) {
            photo(i + 1);
            // The dot product of two of these unit vectors is the cosine of the angle between
            // them: about 0.98 for faces 0 and 1 and 0.17 for faces 1 and 2, which is why the
            // first two group and the third starts its own person.
            save(store, i + 1, {detected(at_angle(angles[i]))});
            face.push_back(faces_of(i + 1)[0]);
        }
        a = *person_of(face[0]);
        b = *person_of(face[2]);
        EXPECT_EQ(person_of(face[1]), a);
        EXPECT_NE(a, b);
    }

    // The centroid the store would compute for these embeddings.
    static std::vector<float> expected(std::vector<std::vector<float>> faces) {
        // Needs at least one embedding, and all of one length. The sum is not divided by the
        // count, since scaling to unit length removes that factor. The tests compare the result
        // exactly, so pass the faces in id order: float sums can depend on it.
        std::vector<float> sum(faces[0].size(), 0.0f);
        for (const auto& f : faces)
            for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += f[i];
        people::normalize_centroid(sum);
        return sum;
    }
};

TEST(FaceEdits, AssignMovesTheFaceAndRecomputesBothPersons) {
    EditLibrary lib;
    // There is no WHERE clause: all three faces get b as their suggestion, so the assignment can
    // be seen to clear that of the moved face alone.
    lib.exec("UPDATE face SET suggested_person_id=" + std::to_string(lib.b));

    ASSERT_TRUE(lib.store.assign_face_to_person(lib.face[1], lib.b).ok());
    EXPECT_EQ(lib.person_of(lib.face[1]), lib.b);
    EXPECT_FALSE(lib.suggestion_of(lib.face[1])) << "the suggestion is cleared";
    EXPECT_EQ(lib.suggestion_of(lib.face[0]), lib.b) << "other faces keep theirs";
    EXPECT_EQ(lib.centroid(lib.a)->first, EditLibrary::expected({at_angle(0)}));
    EXPECT_EQ(lib.centroid(lib.a)->second, 1);
    EXPECT_EQ(lib.centroid(lib.b)->first, EditLibrary::expected({at_angle(10), at_angle(90)}));

    // Out of every person: the old person is recomputed, and loses its centroid with its last face.
    ASSERT_TRUE(lib.store.assign_face_to_person(lib.face[0], std::nullopt).ok());
    EXPECT_FALSE(lib.person_of(lib.face[0]));
    EXPECT_FALSE(lib.centroid(lib.a));
    // Keeping the person row is what lets the next assignment use lib.a again without breaking the
    // foreign key.
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM person WHERE id=" + std::to_string(lib.a)), 1) << "the row stays";

    // Back to its former person.
    ASSERT_TRUE(lib.store.assign_face_to_person(lib.face[0], lib.a).ok());
    EXPECT_EQ(lib.centroid(lib.a)->first, EditLibrary::expected({at_angle(0)}));

    // Its own person again: only the suggestion changes.
    lib.exec("UPDATE face SET suggested_person_id=" + std::to_string(lib.b) +
             " WHERE id=" + std::to_string(lib.face[0]));
    ASSERT_TRUE(lib.store.assign_face_to_person(lib.face[0], lib.a).ok());
    EXPECT_EQ(lib.person_of(lib.face[0]), lib.a);
    EXPECT_FALSE(lib.suggestion_of(lib.face[0]));
}

TEST(FaceEdits, FailedEditsChangeNothing) {
    // An unknown face shows up as a query without rows, but an unknown person is caught by the
    // foreign key, so that case depends on foreign keys being enforced on the connection. The name
    // cases fail on the text itself, blank or longer than 200 characters.
    struct Case {
        const char* name;
        std::function<db::SqlStatus(FaceStore&, EditLibrary&)> edit;
        std::string error;
    } cases[] = {
        {"assign an unknown face", [](FaceStore& s, EditLibrary&) { return s.assign_face_to_person(999, 1); },
         "Query returned no rows"},
        {"assign to an unknown person",
         [](FaceStore& s, EditLibrary& l) { return s.assign_face_to_person(l.face[0], 999); },
         "FOREIGN KEY constraint failed"},
        {"ignore an unknown face", [](FaceStore& s, EditLibrary&) { return s.set_face_ignored(999, true); },
         "Query returned no rows"},
        {"name an unknown face", [](FaceStore& s, EditLibrary&) { return s.name_face_as_new_person(999, "Anna"); },
         "Query returned no rows"},
        {"name a face with a blank name",
         [](FaceStore& s, EditLibrary& l) { return s.name_face_as_new_person(l.face[0], " \t\u3000"); },
         "Invalid parameter name: name must not be empty"},
        {"name a face with 201 characters",
         [](FaceStore& s, EditLibrary& l) { return s.name_face_as_new_person(l.face[0], std::string(201, 'n')); },
         i18n::tr("face.person_name_too_long", {{"max", "200"}})},
        {"rename a person with 201 characters",
         [](FaceStore& s, EditLibrary& l) { return s.rename_person(l.a, long_name(200) + "a"); },
         i18n::tr("face.person_name_too_long", {{"max", "200"}})},
    };
    for (const auto& c : cases) {
        EditLibrary lib;
        // The snapshot packs three tables into one string, whose first part reads like
        // 1:1:0,2:1:0,3:2:0 for id, person and ignored flag. In SQL a NULL operand makes the whole
        // || result NULL, hence COALESCE around person_id and name; hex compares the centroids
        // byte for byte.
        const std::string snapshot =
            "SELECT (SELECT group_concat(id||':'||COALESCE(person_id,'-')||':'||ignored) FROM face)||'/'||"
            "(SELECT group_concat(id||':'||COALESCE(name,'-')) FROM person)||'/'||"
            "(SELECT group_concat(person_id||':'||hex(embedding)||':'||sample_count) FROM person_embedding)";
        auto text = [&] {
            auto st = lib.lib().prepare(snapshot);
            (void)st->step();
            return st->column_text(0);
        };
        const auto before = text();
        auto r = c.edit(lib.store, lib);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
        EXPECT_EQ(text(), before) << c.name;
    }
}

TEST(FaceEdits, IgnoreLeavesTheCentroidAndRestoreBringsItBack) {
    EditLibrary lib;
    lib.exec("UPDATE face SET suggested_person_id=" + std::to_string(lib.b) +
             " WHERE id=" + std::to_string(lib.face[1]));
    const auto both = lib.centroid(lib.a);

    // An ignored face stays linked to its person but no longer counts toward the centroid, so the
    // sample count drops from 2 to 1.
    ASSERT_TRUE(lib.store.set_face_ignored(lib.face[1], true).ok());
    EXPECT_EQ(lib.column_of_face("ignored", lib.face[1]), 1);
    EXPECT_EQ(lib.person_of(lib.face[1]), lib.a) << "it keeps its person";
    EXPECT_EQ(lib.suggestion_of(lib.face[1]), lib.b) << "and its suggestion";
    EXPECT_EQ(lib.centroid(lib.a)->first, EditLibrary::expected({at_angle(0)}));
    EXPECT_EQ(lib.centroid(lib.a)->second, 1);

    ASSERT_TRUE(lib.store.set_face_ignored(lib.face[1], false).ok());
    // The exact match calls for a centroid summed again from the stored face embeddings; adding
    // the face back onto a rounded centroid could differ in the last bits.
    EXPECT_EQ(lib.centroid(lib.a)->first, EditLibrary::expected({at_angle(0), at_angle(10)}));
    EXPECT_EQ(lib.centroid(lib.a)->second, 2);
    (void)both;

    // A face without a person: only the flag changes.
    ASSERT_TRUE(lib.store.assign_face_to_person(lib.face[2], std::nullopt).ok());
    ASSERT_TRUE(lib.store.set_face_ignored(lib.face[2], true).ok());
    EXPECT_EQ(lib.column_of_face("ignored", lib.face[2]), 1);
}

TEST(FaceEdits, RenameTrimsAndABlankNameUnnamesThePerson) {
    // A stored value of nullopt means NULL in the name column. Trimming covers Unicode spaces such
    // as U+3000, U+00A0 and U+2003 but keeps the inner space of "Anna Maria". The last case is 202
    // characters as given and 200 once trimmed, so the limit applies to the trimmed name.
    struct Case {
        std::string given;
        std::optional<std::string> stored;
    } cases[] = {
        {"  Anna  ", "Anna"},
        {"\u3000Anna Maria\u00a0", "Anna Maria"},
        {"   ", std::nullopt},
        {"\u3000\u2003\n", std::nullopt},
        {" " + long_name(200) + "\u3000", long_name(200)},
    };
    for (const auto& c : cases) {
        EditLibrary lib;
        ASSERT_TRUE(lib.store.rename_person(lib.a, c.given).ok()) << c.given;
        auto st = lib.lib().prepare("SELECT name FROM person WHERE id=?1");
        st->bind(1, lib.a);
        ASSERT_EQ(*st->step(), db::Step::Row);
        // column_opt_text keeps NULL apart from an empty string, so a blank name must have been
        // stored as NULL.
        EXPECT_EQ(st->column_opt_text(0), c.stored) << c.given;
    }
    EditLibrary lib;
    // Renaming differs here from the face edits, where an unknown id fails with "Query returned no
    // rows".
    EXPECT_TRUE(lib.store.rename_person(999, "Nobody").ok()) << "an unknown person is no error";
}

// Names need not be unique: renaming onto a name another person has keeps two persons (no merge),
// and naming a face always starts a new person.
TEST(FaceEdits, SameNamesMakeSeparatePersons) {
    EditLibrary lib;
    ASSERT_TRUE(lib.store.rename_person(lib.a, "Anna").ok());
    ASSERT_TRUE(lib.store.rename_person(lib.b, "Anna").ok());
    auto people = lib.store.list_people_rows();
    ASSERT_TRUE(people.ok());
    ASSERT_EQ(people->size(), 2u);
    EXPECT_EQ((*people)[0].id, std::min(lib.a, lib.b));
    EXPECT_EQ((*people)[1].name, std::optional<std::string>("Anna"));

    ASSERT_TRUE(lib.store.name_face_as_new_person(lib.face[0], "Cleo").ok());
    ASSERT_TRUE(lib.store.name_face_as_new_person(lib.face[1], "Cleo").ok());
    const auto c0 = *lib.person_of(lib.face[0]);
    const auto c1 = *lib.person_of(lib.face[1]);
    EXPECT_NE(c0, c1);
    EXPECT_EQ(lib.scalar("SELECT COUNT(DISTINCT person_key) FROM person WHERE name='Cleo'"), 2);
}

TEST(FaceEdits, NamingAFaceStartsANamedPersonFromIt) {
    EditLibrary lib;
    lib.exec("UPDATE face SET suggested_person_id=" + std::to_string(lib.b));
    // Set directly in the table, so a's centroid still includes this face; the recomputation that
    // naming triggers is what removes it.
    lib.exec("UPDATE face SET ignored=1 WHERE id=" + std::to_string(lib.face[1]));
    ASSERT_TRUE(lib.store.name_face_as_new_person(lib.face[1], "  Dana ").ok());
    const auto dana = *lib.person_of(lib.face[1]);
    EXPECT_NE(dana, lib.a);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM person WHERE name='Dana' AND id=" + std::to_string(dana)), 1);
    EXPECT_FALSE(lib.suggestion_of(lib.face[1]));
    EXPECT_EQ(lib.column_of_face("ignored", lib.face[1]), 1) << "the ignored flag stays";
    // The new centroid is the face's embedding byte for byte, with a sample count of 1 even though
    // the face is ignored.
    EXPECT_EQ(lib.blob("SELECT embedding FROM person_embedding WHERE person_id=" + std::to_string(dana)),
              lib.blob("SELECT embedding FROM face WHERE id=" + std::to_string(lib.face[1])));
    EXPECT_EQ(lib.centroid(dana)->second, 1);
    EXPECT_EQ(lib.centroid(lib.a)->first, EditLibrary::expected({at_angle(0)})) << "the former person is recomputed";
}

// An unnamed cluster grown face by face has a running centroid; once named it is a reference for
// suggestions, so naming makes its centroid exact, and new faces are suggested it instead of joining.
TEST(FaceEdits, NamingAnUnnamedClusterMakesItASuggestion) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    const double angles[] = {0, 20, 35, 10};
    for (int i = 0; i < 4; ++i) {
        lib.photo(i + 1);
        // Each photo is saved on its own, so a later face meets a centroid made of the earlier
        // ones.
        lib.save(store, i + 1, {detected(at_angle(angles[i]))}, people::GroupingSettings{0.5f, std::nullopt});
    }
    const auto cluster = *lib.person_of(lib.faces_of(1)[0]);
    for (int i = 2; i <= 4; ++i) ASSERT_EQ(lib.person_of(lib.faces_of(i)[0]), cluster);
    const auto exact = EditLibrary::expected({at_angle(0), at_angle(20), at_angle(35), at_angle(10)});
    // A precondition: were the running centroid already exact, the check after the rename would
    // prove nothing.
    ASSERT_NE(lib.centroid(cluster)->first, exact) << "folded in one by one";

    ASSERT_TRUE(store.rename_person(cluster, "Cluster").ok());
    EXPECT_EQ(lib.centroid(cluster)->first, exact);
    EXPECT_EQ(lib.centroid(cluster)->second, 4);

    lib.photo(5);
    // The exact centroid points to about 16.2 degrees, so a face at 15 is very close to it.
    // Because the cluster is named, it is offered as a suggestion and the face gets another
    // person.
    lib.save(store, 5, {detected(at_angle(15))}, people::GroupingSettings{0.5f, 0.5f});
    const auto face = lib.faces_of(5)[0];
    EXPECT_NE(lib.person_of(face), cluster);
    EXPECT_EQ(lib.suggestion_of(face), cluster);
    auto people = store.list_people_rows();
    ASSERT_TRUE(people.ok());
    EXPECT_EQ(people->back().name, std::optional<std::string>("Cluster"));
    // Still 4: a face that merely has the person as its suggestion is not counted.
    EXPECT_EQ(people->back().face_count, 4u);
}

}  // namespace
}  // namespace kestil::testing
