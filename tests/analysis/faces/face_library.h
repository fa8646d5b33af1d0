// A small library for the person and face store tests: a managed and an unmanaged folder, photos
// added row by row, embeddings made to order, and reads of the face and person tables.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/faces/people/face_store.h"
#include "library/store/faces/embedding_blob.h"
#include "tests/support/library_fixture.h"

namespace kestil::testing {

// `v` scaled to unit length (in double precision, then narrowed).
inline std::vector<float> unit(std::vector<float> v) {
    // The vector must not be all zeros, because the length would be 0 and the division would not
    // give finite values.
    double sum = 0;
    for (float x : v) sum += double(x) * x;
    const double n = std::sqrt(sum);
    for (float& x : v) x = static_cast<float>(x / n);
    return v;
}

// A unit vector at `degrees` from the x axis in the plane of the first two axes, in `dim` dimensions.
inline std::vector<float> at_angle(double degrees, std::size_t dim = 4) {
    // dim must be at least 2. The remaining axes stay 0, so the dot product of two such vectors is
    // the cosine of the angle between them, for example about 0.5 for 0 and 60 degrees.
    std::vector<float> v(dim, 0.0f);
    const double r = degrees * 3.14159265358979323846 / 180.0;
    v[0] = static_cast<float>(std::cos(r));
    v[1] = static_cast<float>(std::sin(r));
    return v;
}

// Apart from the embedding only x can be chosen, which is enough to tell two faces of one photo
// apart.
inline people::DetectedFace detected(std::vector<float> embedding, float x = 0.1f) {
    return people::DetectedFace{x, 0.2f, 0.3f, 0.4f, std::move(embedding)};
}

class FaceLibrary : public LibraryFixture {
public:
    static constexpr std::int64_t kManaged = 1;
    static constexpr std::int64_t kUnmanaged = 2;

    FaceLibrary() {
        add_folder(kManaged, "/photos", "photos", "a");
        add_folder(kUnmanaged, "/gone", "gone", "b", false);
    }

    // The id also sets the name and the times: id 3 gives p3.jpg, mtime_ns 1003 and taken_at 3, so
    // a higher id means a later photo.
    std::int64_t photo(std::int64_t id, std::int64_t folder = kManaged) {
        MediaSpec m;
        m.id = id;
        m.folder_id = folder;
        m.filename = "p";
        m.filename += std::to_string(id);
        m.filename += ".jpg";
        m.mtime_ns = 1000 + id;
        m.taken_at = id;
        add_media(m);
        return id;
    }

    // When the lookup errs or finds no photo, this records a test failure but still returns, with
    // an empty FaceMediaFile.
    people::FaceMediaFile file(std::int64_t media) {
        people::FaceStore store(lib());
        auto f = store.face_media_path(media);
        EXPECT_TRUE(f.ok() && f->has_value());
        return f.ok() && f->has_value() ? **f : people::FaceMediaFile{};
    }

    // The photo's file record is looked up anew for each save. A failed ASSERT_TRUE leaves only
    // this function, so the calling test goes on.
    void save(people::FaceStore& store, std::int64_t media, std::vector<people::DetectedFace> faces,
              const people::GroupingSettings& settings = {}) {
        auto r = store.save_face_scan(file(media), faces, settings);
        ASSERT_TRUE(r.ok()) << r.error().text();
    }

    // A failed query is recorded as a test failure and gives -1.
    std::int64_t scalar(const std::string& sql) {
        auto v = lib().query_int(sql);
        EXPECT_TRUE(v.ok()) << sql;
        return v.ok() ? *v : -1;
    }

    std::vector<std::int64_t> ints(const std::string& sql) {
        std::vector<std::int64_t> out;
        auto st = lib().prepare(sql);
        EXPECT_TRUE(st.ok()) << sql;
        while (*st->step() == db::Step::Row) out.push_back(st->column_int(0));
        return out;
    }

    std::vector<std::int64_t> faces_of(std::int64_t media) {
        // Ordering by id gives the tests a fixed order, so [0] is the photo's face with the lowest
        // id.
        return ints("SELECT id FROM face WHERE media_id=" + std::to_string(media) + " ORDER BY id");
    }

    // A column name cannot be a bound parameter, so it is joined into the SQL text and must be a
    // plain column name. An unknown face and a NULL column both give nullopt.
    std::optional<std::int64_t> column_of_face(const std::string& column, std::int64_t face) {
        auto st = lib().prepare("SELECT " + column + " FROM face WHERE id=?1");
        st->bind(1, face);
        if (*st->step() != db::Step::Row) return std::nullopt;
        return st->column_opt_int(0);
    }
    std::optional<std::int64_t> person_of(std::int64_t face) { return column_of_face("person_id", face); }
    std::optional<std::int64_t> suggestion_of(std::int64_t face) { return column_of_face("suggested_person_id", face); }

    // The stored centroid and its sample count; none when the person has no row.
    std::optional<std::pair<std::vector<float>, std::int64_t>> centroid(std::int64_t person) {
        auto st = lib().prepare("SELECT embedding,sample_count FROM person_embedding WHERE person_id=?1");
        st->bind(1, person);
        if (*st->step() != db::Step::Row) return std::nullopt;
        return std::make_pair(store::faces::embedding_column(*st, 0), st->column_int(1));
    }

    // Raw bytes, for exact comparison; a query without rows gives an empty vector.
    std::vector<std::uint8_t> blob(const std::string& sql) {
        auto st = lib().prepare(sql);
        if (*st->step() != db::Step::Row) return {};
        return st->column_blob(0);
    }

    // Without a name the column is NULL, which makes an unnamed person. The id is read right after
    // the insert because last_insert_rowid reports the connection's latest one.
    std::int64_t add_person(const std::string& key, std::optional<std::string> name = std::nullopt) {
        auto st = lib().prepare("INSERT INTO person(person_key,name) VALUES(?1,?2)");
        st->bind(1, std::string_view(key)).bind(2, name);
        EXPECT_TRUE(st->run().ok());
        return lib().last_insert_rowid();
    }
};

}  // namespace kestil::testing
