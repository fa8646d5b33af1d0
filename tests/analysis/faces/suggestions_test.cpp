// Live suggestions of named persons for a page of faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "tests/analysis/faces/face_library.h"

namespace kestil::testing {
namespace {

using people::FaceListQuery;
using people::FaceStore;

// Photo i holds one face with the embedding at angles[i-1]; each face founds its own person.
struct SuggestionLibrary : FaceLibrary {
    FaceStore store{lib()};
    std::vector<std::int64_t> face;    // face of photo i at [i-1]
    std::vector<std::int64_t> person;  // its person

    explicit SuggestionLibrary(const std::vector<double>& angles) {
        for (std::size_t i = 0; i < angles.size(); ++i) {
            const auto media = static_cast<std::int64_t>(i + 1);
            photo(media);
            // The tests keep their faces at least 5 degrees apart, a cosine of about 0.9962 and
            // below 0.9999, so no two are grouped.
            save(store, media, {detected(at_angle(angles[i]))}, people::GroupingSettings{0.9999f, std::nullopt});
            face.push_back(faces_of(media)[0]);
            person.push_back(*person_of(face.back()));
        }
    }

    void name(std::size_t i, const std::string& n) { ASSERT_TRUE(store.rename_person(person[i], n).ok()); }

    std::vector<people::FaceListRow> page(std::optional<float> threshold, bool include_ignored = true) {
        auto rows = store.list_face_rows(FaceListQuery{std::nullopt, include_ignored, 100, 0});
        EXPECT_TRUE(rows.ok());
        auto r = store.suggest_named_persons(*rows, threshold);
        EXPECT_TRUE(r.ok()) << r.error().text();
        return *rows;
    }

    std::optional<std::int64_t> suggested_for(std::size_t i, std::optional<float> threshold) {
        for (const auto& row : page(threshold))
            if (row.id == face[i]) return row.suggested_person_id;
        // Reported as a failure because the empty result alone would look like a face without a
        // suggestion.
        ADD_FAILURE() << "face not listed";
        return std::nullopt;
    }
};

TEST(NamedSuggestions, SuggestTheClosestNamedPersonAtOrAboveTheThreshold) {
    SuggestionLibrary lib({0, 20, 60});
    lib.name(0, "Anna");
    lib.name(2, "Cleo");
    // Anna has a single face, so her centroid is that face's direction. The test takes this
    // product, about 0.94, as her exact score for the equal and next-float cases.
    const float at_20 = people::dot_f32(at_angle(0), at_angle(20));
    // Each finite score is at or above minus infinity, so a plain comparison would suggest Anna
    // there; the expected result is none, as for NaN and for suggestions switched off.
    struct Case {
        const char* name;
        std::optional<float> threshold;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"suggestions off", std::nullopt, std::nullopt},
        {"NaN threshold", std::numeric_limits<float>::quiet_NaN(), std::nullopt},
        {"infinite threshold", -std::numeric_limits<float>::infinity(), std::nullopt},
        {"score equal to the threshold", at_20, lib.person[0]},
        {"just above the score", std::nextafter(at_20, 2.0f), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(lib.suggested_for(1, c.threshold), c.expected) << c.name;

    // The face of an unnamed person and the faces of named persons.
    const auto rows = lib.page(0.3f);
    // At 0.3 both named persons are within reach of the face at 20 degrees: Anna scores about 0.94
    // and Cleo, 40 degrees away, about 0.77, so the closer one has to win.
    for (const auto& row : rows) {
        if (row.id == lib.face[1]) {
            EXPECT_EQ(row.suggested_person_name, std::optional<std::string>("Anna"));
        } else {
            EXPECT_FALSE(row.suggested_person_id) << "named persons' faces get none";
        }
    }
}

TEST(NamedSuggestions, StoredSuggestionsAreNeverShown) {
    SuggestionLibrary lib({0, 10});
    lib.name(0, "Anna");
    lib.exec("UPDATE face SET suggested_person_id=" + std::to_string(lib.person[0]));
    for (const auto& row : lib.page(std::nullopt)) EXPECT_FALSE(row.suggested_person_id);
    // With suggestions on, the 10 degrees between the faces score about 0.985, below this
    // threshold, so the stored value must not show here either.
    for (const auto& row : lib.page(0.99999f)) EXPECT_FALSE(row.suggested_person_id) << "not close enough";
}

TEST(NamedSuggestions, EqualScoresGoToTheLowerPersonId) {
    SuggestionLibrary lib({30, -30, 0});
    // Al has the lower id because his photo was saved first, yet he is named second, so a tie
    // settled by naming order would give Bo. Both are 30 degrees from the face at 0.
    lib.name(1, "Bo");
    lib.name(0, "Al");
    EXPECT_EQ(lib.suggested_for(2, 0.3f), lib.person[0]);
}

TEST(NamedSuggestions, OnlyEligibleFacesCount) {
    struct Case {
        const char* name;
        std::string before_page;  // changed before the page is read
        std::string after_page;   // changed between the page read and the suggestions
        bool suggested;
    } cases[] = {
        {"eligible", "", "", true},
        {"the named person's faces are all ignored", "UPDATE face SET ignored=1 WHERE media_id=1", "", false},
        {"the named person's photo left the library", "UPDATE media SET folder_id=2 WHERE id=1", "", false},
        {"the named person's photo is a plain duplicate", "UPDATE media SET duplicate_of=3 WHERE id=1", "", false},
        {"the listed face is ignored", "UPDATE face SET ignored=1 WHERE media_id=2", "", false},
        {"the listed face's file changed after the page was read", "", "UPDATE media SET size=size+1 WHERE id=2",
         false},
    };
    for (const auto& c : cases) {
        // The face at 10 degrees scores about 0.985 against Anna, far above 0.3, so a missing
        // suggestion comes from eligibility and not from distance.
        SuggestionLibrary lib({0, 10, 80});
        lib.name(0, "Anna");
        if (!c.before_page.empty()) lib.exec(c.before_page);
        auto rows = lib.store.list_face_rows(FaceListQuery{std::nullopt, true, 100, 0});
        ASSERT_TRUE(rows.ok());
        // The rows were read before this change, so the store has to check the face against the
        // tables again instead of relying on the page.
        if (!c.after_page.empty()) lib.exec(c.after_page);
        ASSERT_TRUE(lib.store.suggest_named_persons(*rows, 0.3f).ok()) << c.name;
        auto listed = std::find_if(rows->begin(), rows->end(), [&](const auto& r) { return r.id == lib.face[1]; });
        ASSERT_NE(listed, rows->end()) << c.name;
        EXPECT_EQ(listed->suggested_person_id.has_value(), c.suggested) << c.name;
    }
}

// Suggestions follow the named person's faces as they move, without any rebuild.
TEST(NamedSuggestions, FollowEditsOfTheNamedPersonsFaces) {
    SuggestionLibrary lib({0, 90, 85});
    lib.name(0, "Anna");
    EXPECT_FALSE(lib.suggested_for(2, 0.9f)) << "85 degrees from Anna's only face";

    // Giving Anna the face at 90 degrees moves her centroid next to the face at 85.
    ASSERT_TRUE(lib.store.assign_face_to_person(lib.face[1], lib.person[0]).ok());
    // With the face at 0 still counted, the mean would lie at 45 degrees and score about 0.77
    // against the face at 85, below 0.9. Ignoring it leaves 90 alone, 5 degrees away, with about
    // 0.996.
    ASSERT_TRUE(lib.store.set_face_ignored(lib.face[0], true).ok());
    EXPECT_EQ(lib.suggested_for(2, 0.9f), lib.person[0]);

    // Naming that face as someone new leaves Anna with no eligible face.
    ASSERT_TRUE(lib.store.name_face_as_new_person(lib.face[1], "Bea").ok());
    const auto bea = lib.person_of(lib.face[1]);
    EXPECT_EQ(lib.suggested_for(2, 0.9f), bea);
    // Anna gets an eligible face back, so the last check shows that she is rejected for distance,
    // with a score of about 0.09, and not for having no centroid.
    ASSERT_TRUE(lib.store.set_face_ignored(lib.face[0], false).ok());
    ASSERT_TRUE(lib.store.rename_person(*bea, " ").ok());
    EXPECT_FALSE(lib.suggested_for(2, 0.9f)) << "Bea is unnamed again, Anna far away";
}

}  // namespace
}  // namespace kestil::testing
