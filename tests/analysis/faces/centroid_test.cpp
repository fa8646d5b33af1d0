// Person centroids: folding a face in, recomputing from eligible faces, rebuilding all.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/store/faces/embedding_blob.h"
#include "tests/analysis/faces/face_library.h"

namespace kestil::testing {
namespace {

using people::FaceStore;
using people::normalize_centroid;

// A person with one face per embedding, each on its own photo, all eligible.
std::int64_t person_with_faces(FaceLibrary& lib, const std::vector<std::vector<float>>& embeddings,
                               std::int64_t first_media = 1) {
    // first_media seeds both the person's key and the run of photo ids, so two calls on one
    // library need ranges that do not meet: the rebuild test uses photos 1 and 2 for one person
    // and 10 for the other.
    const auto person = lib.add_person("k" + std::to_string(first_media));
    std::int64_t media = first_media;
    for (const auto& e : embeddings) {
        lib.photo(media);
        // The scan row copies size and mtime_ns from the media row, because a face counts as
        // eligible only while the two agree. A photo whose media row changes afterwards, or whose
        // model_rev is no longer 1, drops out of the centroid.
        lib.exec(
            "INSERT INTO face_scan(media_id,size,mtime_ns,detected,model_rev) SELECT id,size,mtime_ns,1,1 "
            "FROM media WHERE id=" +
            std::to_string(media));
        // The faces go in by plain SQL instead of a save. That way no clustering runs, no centroid
        // row appears, and embeddings that a save would skip, such as empty or infinite ones,
        // still reach the table for the recompute to deal with.
        auto st = lib.lib().prepare("INSERT INTO face(media_id,person_id,x,y,w,h,embedding) VALUES(?1,?2,0,0,1,1,?3)");
        const auto blob = store::faces::embedding_to_blob(e);
        st->bind(1, media).bind(2, person).bind_blob(3, blob.data(), blob.size());
        EXPECT_TRUE(st->run().ok());
        ++media;
    }
    return person;
}

// Plants a centroid row as given, without normalising it or checking it against the person's
// faces. Tests use it to set up outdated values that a later recompute must replace or delete. An
// earlier row of the same person is overwritten.
void set_centroid(FaceLibrary& lib, std::int64_t person, const std::vector<float>& c, std::int64_t count) {
    auto st =
        lib.lib().prepare("INSERT OR REPLACE INTO person_embedding(person_id,embedding,sample_count) VALUES(?1,?2,?3)");
    const auto blob = store::faces::embedding_to_blob(c);
    st->bind(1, person).bind_blob(2, blob.data(), blob.size()).bind(3, count);
    ASSERT_TRUE(st->run().ok());
}

TEST(PersonCentroid, FoldingAFaceInWeighsTheOldCentroidByItsCount) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    const auto p = lib.add_person("k");
    set_centroid(lib, p, {1.0f, 0.0f}, 3);
    ASSERT_TRUE(store.add_face_to_centroid(p, std::vector<float>{0.0f, 1.0f}).ok());
    // The old centroid counts three times: 3 * (1, 0) + (0, 1) = (3, 1), whose length is sqrt(10),
    // about 3.162. The result is about (0.949, 0.316) and the count goes from 3 to 4.
    const float n = std::sqrt(3.0f * 3.0f + 1.0f);
    EXPECT_EQ(lib.centroid(p)->first, (std::vector<float>{3.0f / n, 1.0f / n}));
    EXPECT_EQ(lib.centroid(p)->second, 4);

    // A face of another length is left out: the centroid and its count stay.
    ASSERT_TRUE(store.add_face_to_centroid(p, std::vector<float>{1.0f}).ok());
    EXPECT_EQ(lib.centroid(p)->first, (std::vector<float>{3.0f / n, 1.0f / n}));
    EXPECT_EQ(lib.centroid(p)->second, 4);

    // Folding in needs an existing centroid row. The id p + 1 has none, so the call reports the
    // failed lookup instead of starting a new centroid from the face.
    auto missing = store.add_face_to_centroid(p + 1, std::vector<float>{1.0f});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "Query returned no rows");
}

TEST(PersonCentroid, RecomputeSumsTheEligibleFacesAndNormalises) {
    const float tiny = std::ldexp(1.0f, -23);
    const float inf = std::numeric_limits<float>::infinity();
    // In the first case (3, 4) has length 5 and becomes (0.6, 0.8). With mixed lengths the first
    // row sets the length to 2, so the rows of length 1 and 3 drop out and (2, 0) becomes (1, 0)
    // with a count of 2. In the last case the empty and the infinite row add nothing, neither to
    // the sum nor to the count.
    struct Case {
        const char* name;
        std::vector<std::vector<float>> faces;
        std::vector<float> centroid;
        std::int64_t count;
    } cases[] = {
        {"one face", {{3.0f, 4.0f}}, {0.6f, 0.8f}, 1},
        {"opposite faces sum to zero, stored as is", {{1.0f, 0.0f}, {-1.0f, 0.0f}}, {0.0f, 0.0f}, 2},
        {"a norm of exactly 2^-23 is not scaled", {{tiny, 0.0f}}, {tiny, 0.0f}, 1},
        {"the first row fixes the length, rows of another are left out",
         {{1.0f, 0.0f}, {0.0f}, {0.0f, 1.0f, 5.0f}, {1.0f, 0.0f}},
         {1.0f, 0.0f},
         2},
        {"empty and non-finite rows are left out", {{}, {inf, 1.0f}, {0.0f, 2.0f}}, {0.0f, 1.0f}, 1},
    };
    for (const auto& c : cases) {
        FaceLibrary lib;
        FaceStore store(lib.lib());
        const auto p = person_with_faces(lib, c.faces);
        ASSERT_TRUE(store.recompute_person_centroid(p).ok()) << c.name;
        // The centroid is optional, so its presence is asserted before the next two lines
        // dereference it. The case with a zero sum depends on this too: it must give a stored row,
        // not a missing one.
        ASSERT_TRUE(lib.centroid(p)) << c.name;
        EXPECT_EQ(lib.centroid(p)->first, c.centroid) << c.name;
        EXPECT_EQ(lib.centroid(p)->second, c.count) << c.name;
    }
}

TEST(PersonCentroid, RecomputeDropsThePersonWithoutEligibleFaces) {
    // Each statement makes the person's single face ineligible in a different way: ignored by
    // hand, folder not managed, photo a duplicate, file changed since its scan, or scanned with
    // another model revision.
    const char* changes[] = {
        "UPDATE face SET ignored=1",
        "UPDATE folder SET managed=0",
        "UPDATE media SET duplicate_of=(SELECT MAX(id) FROM media) WHERE id=(SELECT MIN(id) FROM media)",
        "UPDATE media SET mtime_ns=mtime_ns+1",
        "UPDATE face_scan SET model_rev=2",
    };
    for (const char* change : changes) {
        FaceLibrary lib;
        FaceStore store(lib.lib());
        const auto p = person_with_faces(lib, {{1.0f, 0.0f}});
        // Photo 50 has no faces. It gives the duplicate case a target: MAX(id) is 50 and MIN(id)
        // is 1, so the photo with the face becomes a duplicate of this one.
        lib.photo(50);
        // The planted row is what the recompute has to delete. Without it the final check would
        // pass even if the recompute did nothing.
        set_centroid(lib, p, {1.0f, 0.0f}, 1);
        lib.exec(change);
        ASSERT_TRUE(store.recompute_person_centroid(p).ok()) << change;
        EXPECT_FALSE(lib.centroid(p)) << change;
    }
}

TEST(PersonCentroid, RebuildRecomputesEveryoneOrNothing) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    EXPECT_TRUE(store.rebuild_person_centroids().ok()) << "an empty library";

    const auto a = person_with_faces(lib, {{1.0f, 0.0f}, {1.0f, 0.0f}}, 1);
    const auto b = person_with_faces(lib, {{0.0f, 2.0f}}, 10);
    const auto c = lib.add_person("no faces");
    // The planted rows cover two of three situations: a has an outdated centroid to replace, and c
    // has one but no faces, so its row must go. For b there is no row yet, and the rebuild has to
    // create it.
    set_centroid(lib, a, {0.5f, 0.5f}, 9);
    set_centroid(lib, c, {0.5f, 0.5f}, 9);
    ASSERT_TRUE(store.rebuild_person_centroids().ok());
    EXPECT_EQ(lib.centroid(a), std::make_pair(std::vector<float>{1.0f, 0.0f}, std::int64_t{2}));
    EXPECT_EQ(lib.centroid(b), std::make_pair(std::vector<float>{0.0f, 1.0f}, std::int64_t{1}));
    EXPECT_FALSE(lib.centroid(c));

    // A failure half way leaves every centroid as it was.
    set_centroid(lib, a, {0.5f, 0.5f}, 9);
    // The trigger refuses just b's row, so the rebuild can get through other persons before it
    // fails. Being a TEMP trigger, it exists on this connection alone, which is the one the store
    // uses.
    lib.exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON person_embedding WHEN NEW.person_id=" + std::to_string(b) +
             " BEGIN SELECT RAISE(ABORT,'boom'); END");
    // With b's row gone, the rebuild has to insert it again, and that insert is what the trigger
    // aborts.
    lib.exec("DELETE FROM person_embedding WHERE person_id=" + std::to_string(b));
    auto r = store.rebuild_person_centroids();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "boom");
    // A completed recompute of a would have given (1, 0) with a count of 2. Finding the planted
    // values shows that the rebuild is one unit, undone as a whole when one person fails.
    EXPECT_EQ(lib.centroid(a), std::make_pair(std::vector<float>{0.5f, 0.5f}, std::int64_t{9}));
}

// A named person whose faces have embeddings of two lengths (a foreign or hand-edited sidecar): the
// stored centroid leaves out the faces of the other length, as the live mean of the suggestions
// does, so a face close to the person's own faces is suggested whichever of the two is used.
TEST(PersonCentroid, FacesOfAnotherLengthAreLeftOutAsTheLiveMeanLeavesThemOut) {
    FaceLibrary lib;
    FaceStore store(lib.lib());
    const auto own = at_angle(30, 8);
    const std::vector<float> foreign = {0.0f, -1.0f};
    // The person's own length comes first on purpose: the first usable row fixes the length at 8,
    // so the three faces of length 2 are left out although they are just as many.
    const auto anna = person_with_faces(lib, {own, own, foreign, own, foreign, foreign});
    lib.exec("UPDATE person SET name='Anna' WHERE id=" + std::to_string(anna));
    lib.photo(20);
    // Anna is named before this save, and a save does not give faces to named persons, so the
    // probe lands with somebody else. Passing nullopt turns off suggestions during the save, which
    // leaves them to the explicit call further down.
    lib.save(store, 20, {detected(at_angle(30, 8))}, people::GroupingSettings{0.9999f, std::nullopt});
    const auto probe = lib.faces_of(20)[0];

    ASSERT_TRUE(store.recompute_person_centroid(anna).ok());
    auto expected = own;
    normalize_centroid(expected);  // the sum of three equal faces, brought to unit length
    ASSERT_TRUE(lib.centroid(anna));
    EXPECT_EQ(lib.centroid(anna)->first.size(), 8u);
    // The stored value comes from a sum of three vectors, the expected one from a single vector.
    // Rounding can make the last bits differ, hence the tolerance.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(lib.centroid(anna)->first[i], expected[i], 1e-6f) << i;
    EXPECT_EQ(lib.centroid(anna)->second, 3);

    // Asks for suggestions afresh on each call and reads the probe's from the listed rows, which
    // suggest_named_persons fills in place. If the probe is not listed the result is empty, and
    // the comparison with anna fails.
    auto suggested = [&] {
        auto rows = store.list_face_rows(people::FaceListQuery{std::nullopt, true, 100, 0});
        EXPECT_TRUE(rows.ok());
        EXPECT_TRUE(store.suggest_named_persons(*rows, people::similarity_threshold(85)).ok());
        for (const auto& row : *rows)
            if (row.id == probe) return row.suggested_person_id;
        return std::optional<std::int64_t>{};
    };
    EXPECT_EQ(suggested(), anna) << "from the stored centroid";
    // One byte is not even a whole float, so no match can come from the stored centroid any more.
    // Together with the stale mark set next, this forces the suggestion to come from the faces
    // themselves.
    lib.exec("UPDATE person_embedding SET embedding=x'00' WHERE person_id=" + std::to_string(anna));
    lib.exec("INSERT OR IGNORE INTO person_centroid_stale(person_id) VALUES(" + std::to_string(anna) + ")");
    EXPECT_EQ(suggested(), anna) << "from the live mean";

    // Folding in a face of another length leaves the centroid as it is.
    ASSERT_TRUE(store.recompute_person_centroid(anna).ok());
    // Taken after the recompute, which has replaced the damaged one-byte blob with a real
    // centroid. The comparison below is therefore against a usable value.
    const auto before = lib.centroid(anna);
    ASSERT_TRUE(store.add_face_to_centroid(anna, foreign).ok());
    EXPECT_EQ(lib.centroid(anna), before);
}

// The percentage maps linearly to 0.3 plus 0.3 times its fraction, and values above 100 are held
// at 0.6. For example 85 gives 0.85 * 0.3 + 0.3 = 0.555.
TEST(SimilarityThreshold, MapsTheOptionOntoPointThreeToPointSix) {
    EXPECT_EQ(people::similarity_threshold(0), 0.3f);
    EXPECT_EQ(people::similarity_threshold(100), 0.6f);
    EXPECT_EQ(people::similarity_threshold(200), 0.6f);
    // Written with float operations in this order because the comparison is exact. An equivalent
    // formula, or one computed in double, could round to a neighbouring value.
    EXPECT_EQ(people::similarity_threshold(75), 75.0f / 100.0f * 0.3f + 0.3f);
    EXPECT_NEAR(people::similarity_threshold(85), 0.555f, 1e-6f);
}

}  // namespace
}  // namespace kestil::testing
