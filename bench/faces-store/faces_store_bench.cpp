// The person and face store with 100,000 faces of 128 numbers in 2,000 people: a full clustering
// pass (every photo saved as the face run saves it), the centroid rebuild of a run's start, a page
// of the faces listing with suggestions, suggestions for one face (with and without stale
// centroids), the pending-photo listing, and the people listing. Peers in the same run: saving with
// the candidate set read afresh for every photo, suggestions that rebuild every named person's mean
// from its faces, asking for one pending photo per query, and a change of every photo without the
// triggers that mark stale centroids. Prints "[report] " lines.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "analysis/faces/people/face_listing.h"
#include "analysis/faces/people/face_store.h"
#include "analysis/faces/run/face_scan_run.h"
#include "library/schema.h"
#include "library/store/faces/embedding_blob.h"

namespace {

using namespace kestil;
using Clock = std::chrono::steady_clock;

constexpr int kPeople = 2000;
constexpr int kFacesPerPerson = 50;
constexpr int kFacesPerPhoto = 2;
constexpr int kPhotos = kPeople * kFacesPerPerson / kFacesPerPhoto;
constexpr std::size_t kDim = 128;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

template <class F>
double median_ms(int runs, F&& run) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        run();
        t.push_back(seconds_since(t0) * 1000);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

std::vector<float> unit(std::vector<float> v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    const double n = std::sqrt(s);
    for (float& x : v) x = static_cast<float>(x / n);
    return v;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark step failed: %s\n", what);
        std::exit(1);
    }
}

// The named persons' means built the way a listing without stored centroids must: every eligible
// face of every named person read and averaged, on each call.
double live_mean_suggestion_ms(db::Connection& conn, const std::vector<std::int64_t>& named) {
    return median_ms(5, [&] {
        auto st = conn.prepare(store::faces::sql::eligible_embeddings_of_person());
        check(st.ok(), "prepare");
        std::vector<float> mean(kDim);
        for (auto id : named) {
            std::fill(mean.begin(), mean.end(), 0.0f);
            st->bind(1, id);
            int n = 0;
            while (*st->step() == db::Step::Row) {
                const auto e = store::faces::embedding_column(*st, 0);
                for (std::size_t i = 0; i < kDim && i < e.size(); ++i) mean[i] += e[i];
                ++n;
            }
            st->reset();
            for (float& x : mean) x /= static_cast<float>(std::max(n, 1));
        }
    });
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "kestil-bench-faces-store";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto paths = data_paths(dir.string());
    auto opened = db::open_library_db(paths.library_db);
    check(opened.ok(), "open library.db");
    db::Connection conn = std::move(opened).value();

    // Photos in 100 folders; identities as random unit vectors, each face its identity plus noise.
    std::mt19937 rng(42);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<std::vector<float>> identity(kPeople);
    for (auto& v : identity) {
        v.resize(kDim);
        for (auto& x : v) x = normal(rng);
        v = unit(v);
    }
    check(conn.exec("BEGIN").ok(), "begin");
    for (int f = 0; f < 100; ++f)
        check(conn.exec("INSERT INTO folder(id,path,name,sort_key) VALUES(" + std::to_string(f + 1) + ",'/photos/f" +
                        std::to_string(f) + "','f','" + std::to_string(1000 + f) + "')")
                  .ok(),
              "folder");
    for (int m = 1; m <= kPhotos; ++m)
        check(conn.exec("INSERT INTO media(id,folder_id,filename,kind,size,mtime,mtime_ns,width,height,taken_at) "
                        "VALUES(" +
                        std::to_string(m) + "," + std::to_string(m % 100 + 1) + ",'p" + std::to_string(m) +
                        ".jpg',0,1000,1,1000000000,1,1," + std::to_string(m) + ")")
                  .ok(),
              "media");
    check(conn.exec("COMMIT").ok(), "commit");

    std::vector<int> slots;  // every identity kFacesPerPerson times, shuffled over the photos
    for (int p = 0; p < kPeople; ++p)
        for (int i = 0; i < kFacesPerPerson; ++i) slots.push_back(p);
    std::shuffle(slots.begin(), slots.end(), rng);
    std::vector<std::vector<people::DetectedFace>> photo_faces(kPhotos + 1);
    for (int m = 1; m <= kPhotos; ++m) {
        for (int k = 0; k < kFacesPerPhoto; ++k) {
            auto v = identity[static_cast<std::size_t>(slots[static_cast<std::size_t>((m - 1) * kFacesPerPhoto + k)])];
            for (auto& x : v) x += normal(rng) * 0.05f;
            photo_faces[static_cast<std::size_t>(m)].push_back(
                people::DetectedFace{0.1f * static_cast<float>(k), 0.2f, 0.1f, 0.1f, unit(v)});
        }
    }

    const people::GroupingSettings settings{};
    people::FaceStore store(conn);

    // Listing the pending photos with every photo pending: one per query (as each photo was asked
    // for once), against a batch per query with each photo checked again before its analysis.
    {
        const int photos = 200;
        const double one_ms = median_ms(5, [&] {
            for (int i = 0; i < photos; ++i) check(store.next_pending_face_media(1).ok(), "pending");
        }) / photos;
        const double batch_ms = median_ms(5, [&] {
            auto listed = store.next_pending_face_media(faces::kPendingBatch);
            check(listed.ok(), "pending batch");
            for (const auto& m : *listed) check(store.still_pending(m).ok(), "still pending");
        }) / faces::kPendingBatch;
        std::printf("[report] next pending photo at %d pending photos: %.3f ms asking for one, %.4f ms per photo in "
                    "batches of %u (%.0fx)\n",
                    kPhotos, one_ms, batch_ms, faces::kPendingBatch, one_ms / batch_ms);
    }

    auto t0 = Clock::now();
    for (int m = 1; m <= kPhotos; ++m) {
        auto file = store.face_media_path(m);
        check(file.ok() && file->has_value(), "media path");
        auto guard = db::lock_library_writer();
        check(store.save_face_scan(**file, photo_faces[static_cast<std::size_t>(m)], settings).ok(), "save");
    }
    const double cluster_s = seconds_since(t0);
    const auto persons = conn.query_int("SELECT COUNT(*) FROM person");
    std::printf("[report] clustering pass: %d photos, %d faces into %lld persons in %.1f s (%.3f ms per photo)\n",
                kPhotos, kPhotos * kFacesPerPhoto, static_cast<long long>(persons.value_or(-1)), cluster_s,
                cluster_s * 1000 / kPhotos);

    // Peer: re-saving photos with the candidate set read afresh each time, against the kept set.
    const int resaves = 500;
    t0 = Clock::now();
    for (int m = 1; m <= resaves; ++m) {
        auto guard = db::lock_library_writer();
        check(
            store.save_face_scan(*store.face_media_path(m).value(), photo_faces[static_cast<std::size_t>(m)], settings)
                .ok(),
            "resave");
    }
    const double kept_ms = seconds_since(t0) * 1000 / resaves;
    t0 = Clock::now();
    for (int m = 1; m <= resaves; ++m) {
        people::FaceStore fresh(conn);
        auto guard = db::lock_library_writer();
        check(
            fresh.save_face_scan(*fresh.face_media_path(m).value(), photo_faces[static_cast<std::size_t>(m)], settings)
                .ok(),
            "fresh resave");
    }
    const double fresh_ms = seconds_since(t0) * 1000 / resaves;
    std::printf("[report] save of one photo: %.3f ms with kept candidates, %.3f ms reading them afresh (%.1fx)\n",
                kept_ms, fresh_ms, fresh_ms / kept_ms);

    t0 = Clock::now();
    check(store.rebuild_person_centroids().ok(), "rebuild");
    std::printf("[report] centroid rebuild of every person: %.0f ms\n", seconds_since(t0) * 1000);

    // Name half of the persons.
    auto ids = store.list_people_rows();
    check(ids.ok(), "people");
    std::vector<std::int64_t> named;
    for (std::size_t i = 0; i < ids->size(); i += 2) {
        check(store.rename_person((*ids)[i].id, "Person " + std::to_string(i)).ok(), "rename");
        named.push_back((*ids)[i].id);
    }

    const auto threshold = people::listing_suggestion_threshold(true, 85);
    people::FaceListArgs first_page{std::nullopt, false, 60, 0};
    people::FaceListArgs deep_page{std::nullopt, false, 60, 90000};
    people::FaceListArgs unnamed_page{(*ids)[1].id, false, 60, 0};
    std::size_t suggested = 0;
    const double page_ms = median_ms(21, [&] {
        auto rows = people::query_face_list(paths.library_db, first_page, threshold);
        check(rows.ok(), "list_faces");
        suggested = static_cast<std::size_t>(
            std::count_if(rows->begin(), rows->end(), [](const auto& r) { return r.suggested_person_id.has_value(); }));
    });
    const double deep_ms =
        median_ms(11, [&] { check(people::query_face_list(paths.library_db, deep_page, threshold).ok(), "deep"); });
    const double person_ms = median_ms(
        21, [&] { check(people::query_face_list(paths.library_db, unnamed_page, threshold).ok(), "person"); });
    std::printf(
        "[report] list_faces page of 60 with suggestions: %.2f ms first page (%zu suggested), %.2f ms at offset "
        "90000, %.2f ms one person's faces (target < 50 ms)\n",
        page_ms, suggested, deep_ms, person_ms);

    // Suggestions for one face of an unnamed person.
    auto one = store.list_face_rows(people::FaceListQuery{(*ids)[1].id, false, 1, 0});
    check(one.ok() && one->size() == 1, "one face");
    const double one_ms = median_ms(21, [&] {
        auto rows = *one;
        check(store.suggest_named_persons(rows, threshold).ok(), "suggest");
    });
    const double live_ms = live_mean_suggestion_ms(conn, named);
    std::printf(
        "[report] suggestions for one face: %.2f ms from stored centroids, %.1f ms rebuilding %zu named means "
        "(%.0fx) (target < 20 ms)\n",
        one_ms, live_ms, named.size(), live_ms / one_ms);

    // Changes outside the store mark persons stale; their suggestions use the live mean until the
    // store recomputes them. A few stale persons, and every named person stale (the worst case).
    const auto mark_stale = [&](std::size_t every) {
        check(conn.exec("BEGIN").ok(), "begin");
        for (std::size_t i = 0; i < named.size(); i += every)
            check(conn.exec("INSERT OR IGNORE INTO person_centroid_stale(person_id) VALUES(" +
                            std::to_string(named[i]) + ")")
                      .ok(),
                  "mark");
        check(conn.exec("COMMIT").ok(), "commit");
    };
    mark_stale(100);
    const double few_ms = median_ms(21, [&] {
        auto rows = *one;
        check(store.suggest_named_persons(rows, threshold).ok(), "suggest");
    });
    mark_stale(1);
    const double all_ms = median_ms(5, [&] {
        auto rows = *one;
        check(store.suggest_named_persons(rows, threshold).ok(), "suggest");
    });
    std::printf("[report] suggestions for one face with stale centroids: %.2f ms with %zu stale, %.1f ms with all %zu "
                "stale\n",
                few_ms, (named.size() + 99) / 100, all_ms, named.size());
    check(store.rebuild_person_centroids().ok(), "rebuild");

    // What marking costs a scan: every photo's time changed in one transaction, with the marking
    // triggers and, rolled back, with them dropped.
    const auto touch_all = [&](bool triggers) {
        check(conn.exec("BEGIN").ok(), "begin");
        if (!triggers) check(conn.exec("DROP TRIGGER media_faces_changed").ok(), "drop");
        const auto t = Clock::now();
        check(conn.exec("UPDATE media SET mtime_ns=mtime_ns+1").ok(), "touch");
        const double ms = seconds_since(t) * 1000;
        check(conn.exec("ROLLBACK").ok(), "rollback");
        return ms;
    };
    const double with_ms = touch_all(true);
    const double without_ms = touch_all(false);
    std::printf("[report] changing %d photos with faces: %.0f ms marking their persons, %.0f ms without (%.2fx)\n",
                kPhotos, with_ms, without_ms, with_ms / without_ms);

    const double people_ms = median_ms(5, [&] { check(people::query_people(paths.library_db).ok(), "people"); });
    const double counts_ms =
        median_ms(5, [&] { check(people::query_face_scan_counts(paths.library_db).ok(), "counts"); });
    std::printf("[report] list_people: %.1f ms; face_scan_counts: %.1f ms\n", people_ms, counts_ms);

    std::filesystem::remove_all(dir);
    return 0;
}
