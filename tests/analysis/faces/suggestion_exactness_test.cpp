// Suggestions read stored centroids for speed; after every kind of change that alters a named
// person's eligible faces they must still equal the live computation: each named person's mean of
// its eligible faces, made on the spot. The oracle below makes that computation from the tables,
// statement and rules as they are written for the faces listing, independent of the store.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>

#include "library/store/faces/embedding_blob.h"
#include "tests/analysis/faces/face_library.h"

namespace kestil::testing {
namespace {

using people::FaceListQuery;
using people::FaceStore;

struct Suggestion {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    bool operator==(const Suggestion&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Suggestion& s) {
    return os << (s.id ? std::to_string(*s.id) : "none") << "/" << s.name.value_or("-");
}

// The inner join on face_scan drops photos with no scan and those whose size or time no longer
// matches it. Without mtime_ns the whole-second mtime is scaled to nanoseconds, so 5 becomes
// 5000000000.
const char* kEligible =
    " JOIN media m ON m.id=f.media_id JOIN folder fd ON fd.id=m.folder_id JOIN face_scan s ON s.media_id=m.id AND "
    "s.size=m.size AND s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000) AND s.model_rev=1";
// A duplicate still counts once it has a star, a rotation, an edit, a tag or an edit_history row.
const char* kCounted =
    " AND (m.duplicate_of IS NULL OR m.star!=0 OR m.rotate!=0 OR m.edit IS NOT NULL OR EXISTS(SELECT 1 FROM tag t "
    "WHERE t.media_id=m.id) OR EXISTS(SELECT 1 FROM edit_history h WHERE h.media_id=m.id))";

// Starts from negative zero because adding it changes no float, not even -0.0. b has to be at
// least as long as a; the caller compares the sizes first.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float s = -0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

bool finite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// The live suggestion of every face on the page, by face id.
std::map<std::int64_t, Suggestion> live_suggestions(db::Connection& c, const std::vector<people::FaceListRow>& page,
                                                    float threshold) {
    struct Aggregate {
        std::string name;
        std::vector<float> sum;
        int count = 0;
    };
    std::map<std::int64_t, Aggregate> named;
    auto st = c.prepare(std::string("SELECT p.id,p.name,f.embedding FROM face f JOIN person p ON p.id=f.person_id") +
                        kEligible + " WHERE p.name IS NOT NULL AND f.ignored=0 AND fd.managed=1" + kCounted);
    EXPECT_TRUE(st.ok());
    while (*st->step() == db::Step::Row) {
        const auto e = store::faces::embedding_column(*st, 2);
        // One NaN or infinity would spread through the sum and leave the person with no finite
        // score, so such a face is left out and not counted.
        if (e.empty() || !finite(e)) continue;
        auto [it, fresh] = named.try_emplace(st->column_int(0));
        if (fresh) it->second = Aggregate{st->column_text(1), std::vector<float>(e.size(), 0.0f), 0};
        // The first usable face read fixes the vector length for its person, and faces of another
        // length are skipped. That first face passes this check itself, so count is at least 1
        // when the sum is divided by it.
        if (it->second.sum.size() != e.size()) continue;
        for (std::size_t i = 0; i < e.size(); ++i) it->second.sum[i] += e[i];
        ++it->second.count;
    }
    for (auto& [id, a] : named) {
        for (float& x : a.sum) x /= static_cast<float>(a.count);
        float norm = -0.0f;
        for (float x : a.sum) norm += x * x;
        norm = std::sqrt(norm);
        // Opposite faces can nearly cancel, as at 0 and 180 degrees. Dividing such a mean by its
        // tiny length would blow rounding noise up to a full direction, so it stays as it is.
        if (std::isfinite(norm) && norm > 1.1920929e-7f)
            for (float& x : a.sum) x /= norm;
    }
    std::map<std::int64_t, Suggestion> out;
    for (const auto& row : page) {
        out[row.id] = {};
        if (row.ignored || row.person_name) continue;
        // The embedding is read afresh under the same rules as the named faces, so a listed face
        // whose scan is out of date gets no suggestion.
        auto fe = c.prepare(std::string("SELECT f.embedding FROM face f") + kEligible +
                            " WHERE f.id=?1 AND f.ignored=0 AND fd.managed=1" + kCounted);
        fe->bind(1, row.id);
        if (*fe->step() != db::Step::Row) continue;
        const auto face = store::faces::embedding_column(*fe, 0);
        std::optional<std::int64_t> best;
        float best_score = 0;
        for (const auto& [id, a] : named) {  // ascending id: the first of equal scores wins
            if (a.sum.size() != face.size()) continue;
            const float s = dot(face, a.sum);
            // Written as !(s >= threshold) so that a NaN threshold rejects the score; s <
            // threshold would let it through.
            if (!std::isfinite(s) || !(s >= threshold)) continue;
            if (!best || s > best_score) best = id, best_score = s;
        }
        if (best) out[row.id] = {best, named[*best].name};
    }
    return out;
}

// Anna (named) has faces at 0, 100 and 110 degrees, the last two in the trip folder; Bo (named) at 180
// and 200 in his own folder; faces every 10 degrees from 5 found their own unnamed persons and are
// listed for suggestions, so a centroid that moves changes some of them.
struct ExactLibrary : FaceLibrary {
    // The test's SQL writes these two ids as the literals 3 and 4, so a change here has to be made
    // there too.
    static constexpr std::int64_t kTrip = 3;
    static constexpr std::int64_t kBoFolder = 4;
    FaceStore store{lib()};
    std::map<int, std::int64_t> face;  // by angle
    std::int64_t anna = 0, bo = 0;

    ExactLibrary() {
        add_folder(kTrip, "/photos/trip", "trip", "c");
        add_folder(kBoFolder, "/photos/bo", "bo", "d");
        std::vector<std::pair<int, std::int64_t>> photos = {
            {0, kManaged}, {100, kTrip}, {110, kTrip}, {180, kBoFolder}, {200, kBoFolder}};
        for (int angle = 5; angle < 360; angle += 10) photos.emplace_back(angle, kManaged);
        std::int64_t media = 0;
        for (const auto& [angle, folder] : photos) {
            photo(++media, folder);
            // The closest angles are 5 degrees apart, a cosine of about 0.9962, which is below
            // 0.9999, so grouping keeps each new face in a person of its own.
            save(store, media, {detected(at_angle(angle))}, people::GroupingSettings{0.9999f, std::nullopt});
            face[angle] = faces_of(media)[0];
        }
        anna = *person_of(face[0]);
        bo = *person_of(face[180]);
        // With these faces Anna's mean points to about 76 degrees and Bo's to 190. At threshold
        // 0.3, which reaches about 72 degrees, the face at 125 goes to Anna, 49 degrees away
        // against 65, and the one at 135 goes to Bo, 55 away against 59.
        for (int angle : {100, 110}) EXPECT_TRUE(store.assign_face_to_person(face[angle], anna).ok());
        EXPECT_TRUE(store.assign_face_to_person(face[200], bo).ok());
        EXPECT_TRUE(store.rename_person(anna, "Anna").ok());
        EXPECT_TRUE(store.rename_person(bo, "Bo").ok());
    }

    // Needs the face row to be present still, and an angle the fixture saved: operator[] would add
    // an unknown one with id 0.
    std::int64_t media_of(int angle) { return scalar("SELECT media_id FROM face WHERE id=" + std::to_string(face[angle])); }
};

TEST(SuggestionExactness, SuggestionsEqualTheLiveMeansAfterEveryKindOfChange) {
    using Change = std::function<void(ExactLibrary&)>;
    const auto ok = [](db::SqlStatus r) { ASSERT_TRUE(r.ok()) << r.error().text(); };
    struct Case {
        const char* name;
        Change change;
    } cases[] = {
        {"nothing changed", [](ExactLibrary&) {}},
        {"a photo of Anna's removed from the library",
         [](ExactLibrary& l) { l.exec("DELETE FROM media WHERE id=" + std::to_string(l.media_of(100))); }},
        {"Anna's trip folder no longer managed", [](ExactLibrary& l) { l.exec("UPDATE folder SET managed=0 WHERE id=3"); }},
        {"a file of Anna's changed",
         [](ExactLibrary& l) { l.exec("UPDATE media SET size=size+1 WHERE id=" + std::to_string(l.media_of(110))); }},
        {"a file of Anna's changed time only",
         [](ExactLibrary& l) { l.exec("UPDATE media SET mtime_ns=mtime_ns+1 WHERE id=" + std::to_string(l.media_of(110))); }},
        {"a photo of Anna's became a plain duplicate",
         [](ExactLibrary& l) {
             l.exec("UPDATE media SET duplicate_of=" + std::to_string(l.media_of(5)) +
                    " WHERE id=" + std::to_string(l.media_of(100)));
         }},
        {"a duplicate of Anna's lost its tag",
         [](ExactLibrary& l) {
             const auto m = std::to_string(l.media_of(110));
             // The tag goes on before the photo becomes a duplicate, so the face still counts at
             // the rebuild. Deleting the tag afterwards takes the face out, and a centroid stored
             // by the rebuild no longer fits.
             l.add_tag(l.media_of(110), "keep");
             l.exec("UPDATE media SET duplicate_of=" + std::to_string(l.media_of(5)) + " WHERE id=" + m);
             ASSERT_TRUE(l.store.rebuild_person_centroids().ok());
             l.exec("DELETE FROM tag WHERE media_id=" + m);
         }},
        {"a plain duplicate of Anna's got a star",
         [](ExactLibrary& l) {
             const auto m = std::to_string(l.media_of(110));
             l.exec("UPDATE media SET duplicate_of=" + std::to_string(l.media_of(5)) + " WHERE id=" + m);
             // The opposite direction: the rebuild runs while the face at 110 does not count, and
             // the star then brings it back.
             ASSERT_TRUE(l.store.rebuild_person_centroids().ok());
             l.exec("UPDATE media SET star=1 WHERE id=" + m);
         }},
        {"a plain duplicate of Anna's got an edit history",
         [](ExactLibrary& l) {
             const auto m = std::to_string(l.media_of(110));
             l.exec("UPDATE media SET duplicate_of=" + std::to_string(l.media_of(5)) + " WHERE id=" + m);
             ASSERT_TRUE(l.store.rebuild_person_centroids().ok());
             // The row's existence is what counts, so NULL and empty lists are enough to make the
             // duplicate eligible again.
             l.exec("INSERT INTO edit_history(media_id,cur,past,future) VALUES(" + m + ",NULL,'[]','[]')");
         }},
        {"Bo's folder left and came back after a rebuild",
         [](ExactLibrary& l) {
             l.exec("UPDATE folder SET managed=0 WHERE id=4");
             // At this rebuild Bo has no eligible face at all, so both of his have to be picked up
             // again once the folder returns.
             ASSERT_TRUE(l.store.rebuild_person_centroids().ok());
             l.exec("UPDATE folder SET managed=1 WHERE id=4");
         }},
        {"a face of Anna's assigned to Bo", [&](ExactLibrary& l) { ok(l.store.assign_face_to_person(l.face[100], l.bo)); }},
        {"a face of Anna's assigned to nobody",
         [&](ExactLibrary& l) { ok(l.store.assign_face_to_person(l.face[110], std::nullopt)); }},
        {"a listed face assigned to Anna", [&](ExactLibrary& l) { ok(l.store.assign_face_to_person(l.face[255], l.anna)); }},
        {"a face of Anna's ignored", [&](ExactLibrary& l) { ok(l.store.set_face_ignored(l.face[0], true)); }},
        {"Anna unnamed", [&](ExactLibrary& l) { ok(l.store.rename_person(l.anna, " ")); }},
        {"an unnamed person named",
         [&](ExactLibrary& l) { ok(l.store.rename_person(*l.person_of(l.face[145]), "Cleo")); }},
        {"a face of Anna's named as a new person",
         [&](ExactLibrary& l) { ok(l.store.name_face_as_new_person(l.face[110], "Dee")); }},
        {"an ignored face named as a new person",
         [&](ExactLibrary& l) {
             ok(l.store.set_face_ignored(l.face[175], true));
             ok(l.store.name_face_as_new_person(l.face[175], "Eve"));
         }},
        {"a photo of Anna's analysed again",
         [&](ExactLibrary& l) {
             // The new size makes the old scan stale before the photo is saved again, now with a
             // face at 300 degrees in place of Anna's at 100. What is left to her, 0 and 110,
             // averages to 55 degrees.
             l.exec("UPDATE media SET size=size+1 WHERE id=" + std::to_string(l.media_of(100)));
             l.save(l.store, l.media_of(100), {detected(at_angle(300))}, people::GroupingSettings{0.9999f, std::nullopt});
         }},
        {"a photo of Anna's restored from its sidecar without her",
         [&](ExactLibrary& l) {
             const auto f = l.file(l.media_of(100));
             const std::vector<sidecar::FaceRecord> records = {
                 {std::nullopt, std::nullopt, {0.1f, 0.1f, 0.1f, 0.1f}, at_angle(300), false}};
             auto r = l.store.import_faces_from_sidecar(f.media_id, f.size, f.mtime_ns, records);
             // Besides success this checks that no embedding was refused; otherwise the photo
             // could end up without the face at 300 and the case would test something else.
             ASSERT_TRUE(r.ok() && r->names_shortened == 0 && r->refused_embeddings.empty());
         }},
    };
    for (const auto& c : cases) {
        ExactLibrary lib;
        c.change(lib);
        for (float threshold : {people::similarity_threshold(85), 0.3f}) {
            // Listed again for each threshold, since the suggestions are written into the rows.
            // The 41 faces of the fixture fit below the 100 asked for.
            auto rows = lib.store.list_face_rows(FaceListQuery{std::nullopt, true, 100, 0});
            ASSERT_TRUE(rows.ok());
            // The oracle takes just the id, the ignored flag and the person name from the rows, so
            // no suggestion can feed into the expected values.
            const auto expected = live_suggestions(lib.lib(), *rows, threshold);
            ASSERT_TRUE(lib.store.suggest_named_persons(*rows, threshold).ok()) << c.name;
            for (const auto& row : *rows)
                EXPECT_EQ((Suggestion{row.suggested_person_id, row.suggested_person_name}), expected.at(row.id))
                    << c.name << ", threshold " << threshold << ", face " << row.id;
        }
    }
}

}  // namespace
}  // namespace kestil::testing
