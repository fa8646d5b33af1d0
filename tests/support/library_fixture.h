// A small library.db (and thumbs.db) built row by row for query and command tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "library/db.h"
#include "library/schema.h"
#include "tests/support/temp_dir.h"

namespace kestil::testing {

// Fills a fresh library database and thumbnail database with rows, so that a test states just the
// fields it cares about. This struct carries one media row with defaults, and LibraryFixture opens
// both databases in its own temporary directory and inserts through them. The scan helpers copy
// size and time from the stored media row, so add_media must come before them. wall_ms supplies
// date values in milliseconds.
struct MediaSpec {
    std::int64_t id = 0;
    std::int64_t folder_id = 0;
    std::string filename;
    int kind = 0;
    std::int64_t size = 100;
    std::int64_t mtime = 1000;
    std::optional<std::int64_t> mtime_ns;
    std::int64_t width = 4000;
    std::int64_t height = 3000;
    std::optional<std::int64_t> taken_at;
    std::optional<double> lat;
    std::optional<std::int64_t> color;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::string> camera;
    int star = 0;
    int rating = 0;
    int rotate = 0;
    std::optional<std::string> edit;
    std::optional<std::int64_t> duplicate_of;
};

// The add methods return void because the ASSERT macros need it. A failed ASSERT leaves just the
// helper; the test goes on unless it checks for the failure.
class LibraryFixture {
public:
    LibraryFixture() : paths_(data_paths(dir_.path())) {
        // EXPECT is used since the ASSERT macros cannot stand in a constructor.
        auto c = db::open_library_db(paths_.library_db);
        EXPECT_TRUE(c.ok());
        lib_ = std::move(c).value();
        auto t = db::open_thumb_cache_db(paths_.thumbs_db);
        EXPECT_TRUE(t.ok());
        thumbs_ = std::move(t).value();
    }

    const DataPaths& paths() const { return paths_; }
    const std::string& dir() const { return dir_.path(); }
    db::Connection& lib() { return lib_; }
    db::Connection& thumbs() { return thumbs_; }

    void exec(const std::string& sql) {
        auto r = lib_.exec(sql);
        ASSERT_TRUE(r.ok()) << r.error().text() << " in " << sql;
    }

    void add_root(const std::string& path, int policy = 2) {
        auto st = lib_.prepare("INSERT INTO root(path, policy) VALUES (?1, ?2)");
        st->bind(1, std::string_view(path)).bind(2, policy);
        ASSERT_TRUE(st->run().ok());
    }

    void add_folder(std::int64_t id, const std::string& path, const std::string& name, const std::string& sort_key,
                    bool managed = true) {
        auto st = lib_.prepare("INSERT INTO folder(id, path, name, sort_key, managed) VALUES (?1, ?2, ?3, ?4, ?5)");
        st->bind(1, id).bind(2, std::string_view(path)).bind(3, std::string_view(name));
        st->bind(4, std::string_view(sort_key)).bind(5, managed ? 1 : 0);
        ASSERT_TRUE(st->run().ok());
    }

    void add_media(const MediaSpec& m) {
        // The columns, the placeholders ?1 to ?19 and the binds below correspond by position; a
        // new column has to be added in all three.
        auto st = lib_.prepare(
            "INSERT INTO media(id, folder_id, filename, kind, size, mtime, mtime_ns, width, height, taken_at, lat, "
            "color, duration_ms, camera, star, rating, rotate, edit, duplicate_of) VALUES "
            "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19)");
        st->bind(1, m.id).bind(2, m.folder_id).bind(3, std::string_view(m.filename)).bind(4, m.kind);
        st->bind(5, m.size).bind(6, m.mtime).bind(7, m.mtime_ns).bind(8, m.width).bind(9, m.height);
        st->bind(10, m.taken_at).bind(11, m.lat).bind(12, m.color).bind(13, m.duration_ms);
        st->bind(14, m.camera).bind(15, m.star).bind(16, m.rating).bind(17, m.rotate).bind(18, m.edit);
        st->bind(19, m.duplicate_of);
        auto r = st->run();
        ASSERT_TRUE(r.ok()) << r.error().text();
    }

    void add_tag(std::int64_t media, const std::string& name) {
        auto st = lib_.prepare("INSERT INTO tag(media_id, name) VALUES (?1, ?2)");
        st->bind(1, media).bind(2, std::string_view(name));
        ASSERT_TRUE(st->run().ok());
    }

    // A complete auto-tag scan for the media's current size and time (or, with
    // `stale`, for another size).
    void add_auto_tag_scan(std::int64_t media, bool stale = false) {
        // The row is selected from media, so an unknown id inserts nothing and still succeeds.
        // stale adds 1 to the size: a media of size 100 gets a scan for 101, which no longer
        // matches. Without mtime_ns the seconds are scaled up, so mtime 1000 becomes
        // 1000000000000.
        auto st = lib_.prepare(
            "INSERT INTO auto_tag_scan(media_id, size, mtime_ns, model_key, vocab_rev, state) "
            "SELECT id, size + ?2, COALESCE(mtime_ns, mtime * 1000000000), 'm', 6, 'complete' FROM media "
            "WHERE id = ?1");
        st->bind(1, media).bind(2, stale ? 1 : 0);
        ASSERT_TRUE(st->run().ok());
    }

    // Adds the tag alone; a test that needs a matching scan calls add_auto_tag_scan as well.
    void add_auto_tag(std::int64_t media, const std::string& concept_id, double score, const std::string& status) {
        auto st = lib_.prepare("INSERT INTO auto_tag(media_id, concept_id, score, status) VALUES (?1,?2,?3,?4)");
        st->bind(1, media).bind(2, std::string_view(concept_id)).bind(3, score).bind(4, std::string_view(status));
        ASSERT_TRUE(st->run().ok());
    }

    void add_face(std::int64_t media, std::optional<std::int64_t> person, bool ignored, int model_rev = 1) {
        // Makes sure the person exists; OR IGNORE lets several faces share one. Person 7 gets the
        // key 'p7'. Without a person, row 999 is still inserted, but the face itself is bound to
        // the empty value below.
        exec("INSERT OR IGNORE INTO person(id, person_key) VALUES (" + std::to_string(person.value_or(999)) +
             ", 'p" + std::to_string(person.value_or(999)) + "')");
        // Records a scan that matches the media's current size and time. A second face on the same
        // media writes it again with that call's model_rev.
        auto scan = lib_.prepare(
            "INSERT OR REPLACE INTO face_scan(media_id, size, mtime_ns, detected, model_rev) "
            "SELECT id, size, COALESCE(mtime_ns, mtime * 1000000000), 1, ?2 FROM media WHERE id = ?1");
        scan->bind(1, media).bind(2, model_rev);
        ASSERT_TRUE(scan->run().ok());
        // The box and the one-byte embedding are the same for each face, so these rows suit
        // counting and filtering, not comparing embeddings.
        auto st = lib_.prepare(
            "INSERT INTO face(media_id, person_id, x, y, w, h, embedding, ignored) VALUES (?1,?2,0,0,1,1,x'00',?3)");
        st->bind(1, media).bind(2, person).bind(3, ignored ? 1 : 0);
        ASSERT_TRUE(st->run().ok());
    }

    void add_thumb(std::int64_t media, int rev) {
        // The data is just the two bytes that open a JPEG, so the row exists but does not decode
        // to a picture.
        auto st = thumbs_.prepare("INSERT OR REPLACE INTO thumb(media_id, rev, data) VALUES (?1, ?2, x'FFD8')");
        st->bind(1, media).bind(2, rev);
        ASSERT_TRUE(st->run().ok());
    }

    void add_sprite(std::int64_t media, std::optional<std::int64_t> sample_ms) {
        auto st = thumbs_.prepare(
            "INSERT OR REPLACE INTO sprite(media_id, data, sample_duration_ms) VALUES (?1, x'FFD8', ?2)");
        st->bind(1, media).bind(2, sample_ms);
        ASSERT_TRUE(st->run().ok());
    }

private:
    // Declared first because paths_ is initialised from it. Members are destroyed in reverse
    // order, so both connections close before the directory is removed.
    TempDir dir_;
    DataPaths paths_;
    db::Connection lib_;
    db::Connection thumbs_;
};

// Milliseconds of a wall-clock date counted as if since the epoch.
inline std::int64_t wall_ms(int y, int mo, int d, int h = 12, int mi = 0) {
    // Days from civil (Howard Hinnant's algorithm).
    y -= mo <= 2;
    // January and February already count to the previous year, which puts the leap day at the
    // year's end. An era is 400 years; subtracting 399 rounds negative years down, so -1 falls in
    // era -1, not 0.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 1 March gives 0 and 1 January gives 306.
    const unsigned doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day 0 to 1970-01-01. That date has era 4, yoe 369, doy 306 and doe 135080, and
    // 584388 + 135080 - 719468 = 0.
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
    // No time zone is applied and no field is range-checked. 1970-01-01 with the default hour 12
    // gives 43200000.
    return ((days * 24 + h) * 60 + mi) * 60000;
}

}  // namespace kestil::testing
