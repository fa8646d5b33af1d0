// Clustering on save: which person each saved face joins or founds, and what the save replaces.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>

#include "analysis/faces/people/person_key.h"
#include "tests/analysis/faces/face_library.h"

namespace kestil::testing {
namespace {

using people::DetectedFace;
using people::FaceStore;
using people::GroupingSettings;

// Leaving out the second argument switches suggestions off, so a test that passes one number
// exercises grouping among unnamed persons alone.
GroupingSettings grouping(float group, std::optional<float> suggest = std::nullopt) {
    return GroupingSettings{group, suggest};
}

TEST(FaceClustering, FirstFaceFoundsAPersonWhoseCentroidIsTheFaceItself) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    lib.photo(1);
    // Already of unit length, since 0.36 + 0.64 = 1. The stored centroid can therefore be compared
    // with the face byte for byte further down.
    const auto e = std::vector<float>{0.6f, 0.8f, 0.0f, 0.0f};
    lib.save(store, 1, {detected(e)});

    const auto faces = lib.faces_of(1);
    ASSERT_EQ(faces.size(), 1u);
    const auto person = lib.person_of(faces[0]);
    ASSERT_TRUE(person);
    EXPECT_EQ(lib.scalar("SELECT name IS NULL FROM person WHERE id=" + std::to_string(*person)), 1);
    EXPECT_EQ(lib.blob("SELECT embedding FROM person_embedding"), store::faces::embedding_to_blob(e));
    EXPECT_EQ(lib.centroid(*person)->second, 1);
    EXPECT_EQ(lib.scalar("SELECT detected FROM face_scan WHERE media_id=1"), 1);
    EXPECT_EQ(lib.scalar("SELECT model_rev FROM face_scan WHERE media_id=1"), 1);
}

// A second face at a chosen similarity to the first: the threshold decides whether it joins.
TEST(FaceClustering, ScoreAtTheThresholdJoinsAndJustBelowFounds) {
    const auto first = at_angle(0);
    const auto second = at_angle(40);
    // About 0.766, the cosine of 40 degrees. It is computed with dot_f32 instead of written as a
    // constant, because the first case needs the threshold to equal the score to the last bit.
    // This works because the first person's centroid is exactly its one face.
    const float score = people::dot_f32(first, second);
    // The comparison includes equality: a threshold equal to the score joins, while the next float
    // above it does not. With NaN every ordered comparison is false, so the face falls through to
    // founding a new person.
    struct Case {
        const char* name;
        float threshold;
        bool joins;
    } cases[] = {
        {"equal", score, true},
        {"just above the score", std::nextafter(score, 2.0f), false},
        {"well below the score", 0.3f, true},
        {"NaN never passes", std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const auto& c : cases) {
        FaceLibrary lib;
        FaceStore store(lib.lib());
        lib.photo(1);
        lib.photo(2);
        lib.save(store, 1, {detected(first)}, grouping(c.threshold));
        const auto p1 = *lib.person_of(lib.faces_of(1)[0]);
        // Kept so that a failed match can be shown to leave no trace: neither the candidate's
        // vector nor its count may change when the second face founds its own person.
        const auto before = lib.centroid(p1);
        lib.save(store, 2, {detected(second)}, grouping(c.threshold));
        const auto p2 = *lib.person_of(lib.faces_of(2)[0]);
        EXPECT_EQ(p1 == p2, c.joins) << c.name;
        if (c.joins) {
            EXPECT_EQ(lib.centroid(p1)->second, 2) << c.name;
        } else {
            EXPECT_EQ(lib.centroid(p1), before) << c.name << ": the candidate that fell short is untouched";
            EXPECT_EQ(lib.centroid(p2)->second, 1) << c.name;
        }
    }
}

TEST(FaceClustering, EqualScoresGoToTheLowerPersonId) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    for (int i = 1; i <= 3; ++i) lib.photo(i);
    // Two persons at +30 and -30 degrees: a face at 0 degrees is exactly as similar to both.
    lib.save(store, 1, {detected(at_angle(30))}, grouping(0.99f));
    // The two faces are 60 degrees apart, a similarity of about 0.5, so the threshold of 0.99
    // makes the second one found its own person instead of joining the first.
    lib.save(store, 2, {detected(at_angle(-30))}, grouping(0.99f));
    const auto a = *lib.person_of(lib.faces_of(1)[0]);
    const auto b = *lib.person_of(lib.faces_of(2)[0]);
    ASSERT_LT(a, b);
    // The tie must hold bit for bit. If rounding made one score even slightly larger, the last
    // save would pick a person by score, and the test would say nothing about the rule for equal
    // scores.
    ASSERT_EQ(people::dot_f32(at_angle(30), at_angle(0)), people::dot_f32(at_angle(-30), at_angle(0)));
    // Both persons score about 0.866, well above 0.5, so either could take the face and just the
    // tie rule decides.
    lib.save(store, 3, {detected(at_angle(0))}, grouping(0.5f));
    EXPECT_EQ(lib.person_of(lib.faces_of(3)[0]), a);
}

TEST(FaceClustering, TwoLikeFacesOfOnePhotoNeverShareAnUnnamedPerson) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    lib.photo(1);
    lib.photo(2);
    lib.save(store, 1, {detected(at_angle(0))});
    // Both faces lie within two degrees of the person from photo 1, so similarity alone would put
    // both there. Once the first has joined, that person is closed to the rest of this photo, and
    // the second has to found a new one.
    lib.save(store, 2, {detected(at_angle(1)), detected(at_angle(2))});
    const auto faces = lib.faces_of(2);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(lib.person_of(faces[0]), lib.person_of(lib.faces_of(1)[0])) << "the first joins the earlier person";
    EXPECT_NE(lib.person_of(faces[0]), lib.person_of(faces[1])) << "the second founds its own";
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM person"), 2);
}

TEST(FaceClustering, FacesWithoutUsableDataAreSkippedButCounted) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    lib.photo(1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Four of the five are unusable: an empty embedding, one with NaN, one with infinity, and a
    // sound embedding whose box has a NaN coordinate. None of them may leave a face or a person
    // behind.
    std::vector<DetectedFace> faces = {
        detected({}),
        detected({0.5f, nan, 0.5f, 0.5f}),
        detected({0.5f, inf, 0.5f, 0.5f}),
        DetectedFace{nan, 0, 0.1f, 0.1f, at_angle(0)},
        detected(at_angle(10)),
    };
    lib.save(store, 1, faces);
    EXPECT_EQ(lib.faces_of(1).size(), 1u);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM person"), 1);
    // The scan row records how many faces the detector reported, not how many were stored, so the
    // skipped ones are included.
    EXPECT_EQ(lib.scalar("SELECT detected FROM face_scan WHERE media_id=1"), 5);
}

TEST(FaceClustering, APhotoWithoutFacesClearsItsOldFacesAndIsCurrent) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    lib.photo(1);
    lib.save(store, 1, {detected(at_angle(0))});
    const auto person = *lib.person_of(lib.faces_of(1)[0]);
    // An error from an earlier attempt. A successful save must remove it, even one that finds no
    // faces, or the photo would be both scanned and failed.
    lib.exec("INSERT INTO face_scan_error(media_id,size,mtime_ns,message) VALUES(1,1,1,'old')");
    // An empty list is a valid result and not a skipped photo: the old face goes, its person loses
    // the centroid, and the scan row is written with a count of 0.
    lib.save(store, 1, {});
    EXPECT_TRUE(lib.faces_of(1).empty());
    EXPECT_FALSE(lib.centroid(person)) << "its only face is gone";
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM person"), 1) << "persons are never deleted here";
    EXPECT_EQ(lib.scalar("SELECT detected FROM face_scan WHERE media_id=1"), 0);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM face_scan_error"), 0);
}

TEST(FaceClustering, NamedPersonsOnlyEverBecomeSuggestions) {
    // The faces are 5 degrees apart, a similarity of about 0.996. That passes a suggestion
    // threshold of 0.5 and falls short of 0.999.
    struct Case {
        const char* name;
        std::optional<float> suggest;
        bool suggested;
    } cases[] = {
        {"suggestions off", std::nullopt, false},
        {"close enough", 0.5f, true},
        {"not close enough", 0.999f, false},
    };
    for (const auto& c : cases) {
        FaceLibrary lib;
        FaceStore store(lib.lib());
        lib.photo(1);
        lib.photo(2);
        lib.save(store, 1, {detected(at_angle(0))});
        const auto anna = *lib.person_of(lib.faces_of(1)[0]);
        ASSERT_TRUE(store.rename_person(anna, "Anna").ok());
        // The grouping threshold of 0.3 is far below the score, so similarity would let the face
        // into Anna's group. What keeps it out is her name alone.
        lib.save(store, 2, {detected(at_angle(5))}, grouping(0.3f, c.suggest));
        const auto face = lib.faces_of(2)[0];
        EXPECT_NE(lib.person_of(face), anna) << c.name << ": a named person never receives a face here";
        EXPECT_EQ(lib.suggestion_of(face), c.suggested ? std::optional<std::int64_t>(anna) : std::nullopt) << c.name;
    }
}

// Photo 3 gets the same embedding as photo 1, so the score is never the obstacle. Each change
// touches either the stored centroid or the eligibility of the only face behind it, and a person
// with no eligible face is no candidate.
TEST(FaceClustering, CandidatesNeedTheSameLengthAndAnEligibleFace) {
    // Appending four zero bytes makes the stored centroid one float longer than the new face, so
    // the two cannot be compared. The last two cases differ by a tag alone: a duplicate that
    // carries one still counts as eligible.
    struct Case {
        const char* name;
        const char* change;  // applied after photo 1 is saved
        bool joins;
    } cases[] = {
        {"eligible", "", true},
        {"other length", "UPDATE person_embedding SET embedding=embedding||x'00000000'", false},
        {"only face ignored", "UPDATE face SET ignored=1", false},
        {"folder left the library", "UPDATE folder SET managed=0 WHERE id=1", false},
        {"file changed since its scan", "UPDATE media SET size=size+1 WHERE id=1", false},
        {"plain duplicate", "UPDATE media SET duplicate_of=2 WHERE id=1", false},
        {"duplicate with a tag", "UPDATE media SET duplicate_of=2 WHERE id=1; INSERT INTO tag VALUES(1,'t')", true},
    };
    for (const auto& c : cases) {
        FaceLibrary lib;
        FaceStore store(lib.lib());
        lib.photo(1);
        // No faces are ever saved for photo 2. It exists as the target that duplicate_of points
        // to.
        lib.photo(2);
        lib.photo(3);
        lib.save(store, 1, {detected(at_angle(0))});
        const auto first = *lib.person_of(lib.faces_of(1)[0]);
        lib.exec(c.change);
        lib.save(store, 3, {detected(at_angle(0))});
        EXPECT_EQ(lib.person_of(lib.faces_of(3)[0]) == first, c.joins) << c.name;
    }
}

TEST(FaceClustering, SavingANamedPhotoAgainDropsItsFacesFromTheNamedPerson) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    lib.photo(1);
    lib.photo(2);
    lib.save(store, 1, {detected(at_angle(0))});
    // At 90 degrees the similarity to the first face is about 0, so this face founds a second
    // person. It has to be moved to Anna by hand below.
    lib.save(store, 2, {detected(at_angle(90))});
    const auto f1 = lib.faces_of(1)[0];
    const auto f2 = lib.faces_of(2)[0];
    ASSERT_TRUE(store.name_face_as_new_person(f1, "Anna").ok());
    // Read back after naming instead of reusing an earlier id, because the face may belong to a
    // different person row once it has been named.
    const auto anna = *lib.person_of(f1);
    ASSERT_TRUE(store.assign_face_to_person(f2, anna).ok());
    ASSERT_EQ(lib.centroid(anna)->second, 2);

    // Replacing the photo's face deletes the one Anna held. Her centroid has to be recomputed from
    // the face at 90 degrees, because a running mean alone does not tell what the lost face had
    // contributed.
    lib.save(store, 1, {detected(at_angle(1))}, grouping(0.5f));
    EXPECT_EQ(lib.centroid(anna)->first, at_angle(90)) << "recomputed from the remaining face";
    EXPECT_EQ(lib.centroid(anna)->second, 1);
    EXPECT_NE(lib.person_of(lib.faces_of(1)[0]), anna) << "new faces are clustered like unseen ones";
    lib.save(store, 2, {});
    EXPECT_FALSE(lib.centroid(anna)) << "no face left";
}

TEST(FaceClustering, AFailingSaveLeavesThePhotoAsItWas) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    lib.photo(1);
    lib.save(store, 1, {detected(at_angle(0))});
    lib.exec("INSERT INTO face_scan_error(media_id,size,mtime_ns,message) VALUES(1,1,1,'old')");
    const auto faces = lib.faces_of(1);
    // The trigger rejects the face placed at x = 0.9, the second one of the list, so the save
    // fails partway through its work and not on a check at the start.
    lib.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON face WHEN NEW.x > 0.5 BEGIN SELECT RAISE(ABORT,'boom'); END");
    auto r = store.save_face_scan(lib.file(1),
                                  std::vector<DetectedFace>{detected(at_angle(50)), detected(at_angle(0), 0.9f)},
                                  GroupingSettings{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "boom");
    // The comparison is by face id, so it also rules out that the old face was deleted and
    // inserted anew. The counts that follow show that no new person remains and that the old error
    // and scan rows are still there.
    EXPECT_EQ(lib.faces_of(1), faces);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM person"), 1);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM face_scan_error"), 1);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM face_scan"), 1);

    // The store recovers: the next save works on the database as it is.
    lib.exec("DROP TRIGGER refuse");
    // The same two faces as in the failed attempt. Their success shows that the failure left
    // neither an open transaction nor outdated candidates in the store.
    lib.save(store, 1, {detected(at_angle(50)), detected(at_angle(0), 0.9f)});
    EXPECT_EQ(lib.faces_of(1).size(), 2u);
}

// A version 4 UUID fixes six bits. In byte 6 the upper half becomes 4, so 0xff turns into 4f and
// 0x00 into 40. In byte 8 the top two bits become 10, giving bf and 80. All-ones and all-zeros
// input shows that both setting and clearing work.
TEST(PersonKey, IsAVersionFourUuid) {
    std::array<unsigned char, 16> ones;
    ones.fill(0xff);
    EXPECT_EQ(people::format_person_key(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    std::array<unsigned char, 16> zeros{};
    EXPECT_EQ(people::format_person_key(zeros), "00000000-0000-4000-8000-000000000000");
    // The digit class [89ab] covers the four values a hex digit can take when its top two bits are
    // 10.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    auto a = people::new_person_key();
    auto b = people::new_person_key();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(std::regex_match(*a, form)) << *a;
    EXPECT_NE(*a, *b);
}

// The face run keeps one store for the whole run; what it matches against must follow every change
// to the library, whether made on its own connection by another store or by another connection.
TEST(FaceClustering, ALongLivedStoreSeesChangesMadeBesideIt) {
    FaceLibrary lib;
    FaceStore run(lib.lib());
    for (int i = 1; i <= 4; ++i) lib.photo(i);
    // This first save makes the store load what it matches against. A store created after the
    // changes below would read them anyway and prove nothing.
    lib.save(run, 1, {detected(at_angle(0))});
    const auto first = *lib.person_of(lib.faces_of(1)[0]);

    {
        // A second store on the same connection, as a user command would use during a face run.
        // The first store is not told of the change and has to notice it by itself.
        FaceStore command(lib.lib());
        ASSERT_TRUE(command.set_face_ignored(lib.faces_of(1)[0], true).ok());
    }
    lib.save(run, 2, {detected(at_angle(0))});
    const auto second = *lib.person_of(lib.faces_of(2)[0]);
    EXPECT_NE(second, first) << "an ignored face leaves its person without candidates";

    auto other = db::open_library_db(lib.paths().library_db);
    ASSERT_TRUE(other.ok());
    // Without an open transaction the update is committed at once, so the first connection can see
    // it when the next save starts.
    ASSERT_TRUE(other->exec("UPDATE person SET name='Bo' WHERE id=" + std::to_string(second)).ok());
    // The new face equals the one person second holds, so with an outdated view it would simply
    // join. After the rename it must found its own person and carry second as a suggestion. The
    // person called first is still out, as its face is ignored.
    lib.save(run, 3, {detected(at_angle(0))}, grouping(0.5f, 0.5f));
    const auto third = lib.faces_of(3)[0];
    EXPECT_NE(lib.person_of(third), second) << "a person named elsewhere is no unnamed candidate";
    EXPECT_EQ(lib.suggestion_of(third), second) << "but a named one";
}

// One store kept across saves and edits gives the same library as a fresh store for every call.
TEST(FaceClustering, KeptCandidatesGiveTheSameResultAsFreshOnes) {
    FaceLibrary kept_lib, fresh_lib;
    FaceStore kept(kept_lib.lib());
    // The fixed seed makes a failure repeatable. Both libraries receive the same vectors in each
    // step, so the comparison does not depend on which numbers the generator yields.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.25f);
    std::vector<std::vector<float>> identities;
    for (int i = 0; i < 6; ++i) {
        std::vector<float> v(8);
        for (auto& x : v) x = noise(rng) * 4;
        identities.push_back(unit(v));
    }
    const GroupingSettings settings{0.6f, 0.7f};
    for (int media = 1; media <= 60; ++media) {
        kept_lib.photo(media);
        fresh_lib.photo(media);
        std::vector<DetectedFace> faces;
        const int count = media % 3 + 1;
        for (int f = 0; f < count; ++f) {
            // Steps of 3 modulo 6 mean that in a photo with three faces the first and third share
            // an identity: photo 2 gets identities 2, 5 and 2. This brings in the rule that two
            // faces of one photo may not share an unnamed person.
            auto v = identities[static_cast<std::size_t>((media * 7 + f * 3) % 6)];
            // The added noise has a standard deviation of 0.075 per component, so faces of one
            // identity are close but not equal, and the centroids really move as faces join.
            for (auto& x : v) x += noise(rng) * 0.3f;
            faces.push_back(detected(unit(v), 0.1f * static_cast<float>(f)));
        }
        // Saving some photos twice replaces faces that persons already hold.
        const int times = media % 5 == 0 ? 2 : 1;
        // Every fifth photo is saved twice in a row. The second save removes faces that persons
        // already hold, so the kept store must take contributions back out as well as add them.
        for (int t = 0; t < times; ++t) {
            kept_lib.save(kept, media, faces, settings);
            FaceStore fresh(fresh_lib.lib());
            fresh_lib.save(fresh, media, faces, settings);
        }
        if (media % 11 == 0) {
            // The face id comes from one library and is used in both. That holds as long as both
            // have assigned the same ids, so a divergence may show up here before the final
            // comparison.
            const auto face = kept_lib.faces_of(media)[0];
            const std::string name = "N" + std::to_string(media);
            // The edits go through short-lived stores, so the kept store has to pick them up from
            // the database.
            FaceStore a(kept_lib.lib()), b(fresh_lib.lib());
            ASSERT_TRUE(a.name_face_as_new_person(face, name).ok());
            ASSERT_TRUE(b.name_face_as_new_person(face, name).ok());
        }
        if (media % 13 == 0) {
            // The face belongs to the photo before, so it is ignored after later faces have been
            // matched. At photo 13 this is the first face of photo 12.
            const auto face = kept_lib.faces_of(media - 1)[0];
            FaceStore a(kept_lib.lib()), b(fresh_lib.lib());
            ASSERT_TRUE(a.set_face_ignored(face, true).ok());
            ASSERT_TRUE(b.set_face_ignored(face, true).ok());
        }
    }
    // COALESCE is needed because joining NULL with || gives NULL, and group_concat leaves NULL
    // out: a face without a person or suggestion would vanish from the text. The inner ORDER BY
    // keeps the rows in the same order for both libraries.
    const std::string dump =
        "SELECT group_concat(id||':'||media_id||':'||COALESCE(person_id,'-')||':'||COALESCE(suggested_person_id,'-')"
        "||':'||ignored, ' ') FROM (SELECT * FROM face ORDER BY id)";
    auto text = [&](FaceLibrary& l, const std::string& sql) {
        auto st = l.lib().prepare(sql);
        (void)st->step();
        return st->column_text(0);
    };
    EXPECT_EQ(text(kept_lib, dump), text(fresh_lib, dump));
    // Writing the embedding as hex compares the centroids bit for bit. Adding the same faces in
    // another order could already change the last bits and fail here.
    const std::string centroids =
        "SELECT group_concat(person_id||':'||hex(embedding)||':'||sample_count, ' ') FROM "
        "(SELECT * FROM person_embedding ORDER BY person_id)";
    EXPECT_EQ(text(kept_lib, centroids), text(fresh_lib, centroids));
    // Guards against an empty comparison: with more persons than the six identities, founding,
    // naming and splitting really took place.
    EXPECT_GT(kept_lib.scalar("SELECT COUNT(*) FROM person"), 6);
}

}  // namespace
}  // namespace kestil::testing
