// The benchmark library generator.
#include "bench/grid/bench_library.h"

#include <random>
#include <vector>

#include "analysis/tags/builtin_catalogue.h"
#include "analysis/tags/pinned_model.h"
#include "library/db.h"
#include "library/schema.h"

namespace kestil::bench {

namespace {

// The generator draws indexes into these tables with fixed inclusive bounds, 0 to 5 here, so a
// shorter list would be read past its end and an added entry would not be drawn until the bound is
// raised.
constexpr const char* kCameras[] = {"Canon EOS R5", "NIKON Z 6", "SONY ILCE-7M3", "iPhone 13 Pro", "Pixel 7",
                                    "FUJIFILM X-T4"};
// Drawn with bounds 0 to 7, like the events below; both lists need eight entries.
constexpr const char* kPlaces[] = {"Tokyo", "Osaka", "Sapporo", "Okinawa", "Nagoya", "Fukuoka", "Sendai", "Kobe"};
constexpr const char* kEvents[] = {"trip", "birthday", "school", "garden", "hike", "festival", "wedding", "misc"};
// Drawn with bounds 0 to 11. The list has to keep the word in kTagName, which the tag case of the
// benchmark searches for.
constexpr const char* kTags[] = {"family", "friends", "work", "pets", "food", "travel", "sunset", "snow",
                                 "flowers", "cars", "city", "sea"};

// Gives the days from 1970-01-01 to a Gregorian date. Traced for 1970-01-01: y becomes 1969, era
// 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(int y, int m, int d) {
    // January and February count towards the year before, which puts the leap day at the end of
    // the shifted year, where it moves no other month.
    y -= m <= 2;
    // Integer division rounds towards zero, so negative years are lowered by 399 first to round
    // down and keep yoe within 0 to 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: March adds 0, April (153 + 2) / 5 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Status check(const db::SqlStatus& s) {
    if (!s) return err(s.error().text());
    return {};
}

}  // namespace

// Fills both databases with explicit ids counted from 1, so it expects a fresh directory. Any
// failed statement ends the build at once with its error, before the commits at the end.
Status build_bench_library(const std::string& dir, const LibraryShape& shape) {
    const auto paths = data_paths(dir);
    auto lib_open = db::open_library_db(paths.library_db);
    if (!lib_open) return err(lib_open.error().display());
    db::Connection lib = std::move(lib_open).value();
    auto thumbs_open = db::open_thumb_cache_db(paths.thumbs_db);
    if (!thumbs_open) return err(thumbs_open.error().display());
    db::Connection thumbs = std::move(thumbs_open).value();

    std::mt19937_64 rng(shape.seed);
    // Both bounds are inclusive. All draws share one generator, so adding, removing or reordering
    // a call changes every value drawn after it.
    auto uniform = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };

    if (auto s = check(lib.exec("PRAGMA synchronous = OFF; BEGIN")); !s) return s;
    if (auto s = check(lib.exec("INSERT INTO root(path, policy) VALUES ('/photos', 2)")); !s) return s;

    // Folders: one per event, dated between 2005 and 2025; sort key by path.
    auto folder_st = lib.prepare("INSERT INTO folder(id, path, name, sort_key, managed) VALUES (?1,?2,?3,?4,1)");
    if (!folder_st) return err(folder_st.error().text());
    // Folder ids start at 1, so slot 0 stays unused and the id is the index.
    std::vector<std::int64_t> folder_day(static_cast<std::size_t>(shape.folders) + 1);
    const std::int64_t first_day = days_from_civil(2005, 1, 1), last_day = days_from_civil(2025, 6, 30);
    for (std::int64_t f = 1; f <= shape.folders; ++f) {
        const std::int64_t day = uniform(first_day, last_day);
        folder_day[static_cast<std::size_t>(f)] = day;
        // Year by mean length, used just for the name and path: day 12784 / 365.2425 is 35.001,
        // which gives 2005.
        const int year = static_cast<int>(1970 + day / 365.2425);
        std::string name = std::to_string(year) + " " + kPlaces[uniform(0, 7)] + " " + kEvents[uniform(0, 7)] + " " +
                           std::to_string(f);
        // With 20000 folders this is folder 10000. The number at the end of each name keeps the
        // paths distinct.
        if (f == shape.folders / 2) name = std::string(kUniqueFolderWord) + " " + std::to_string(f);
        const std::string path = "/photos/" + std::to_string(year) + "/" + name;
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        folder_st->reset();
        folder_st->bind(1, f).bind(2, std::string_view(path)).bind(3, std::string_view(name)).bind(4, std::string_view(path));
        if (auto s = check(folder_st->run()); !s) return s;
    }

    // Media: folder sizes vary (a few large, many small) around the mean.
    auto media_st = lib.prepare(
        "INSERT INTO media(id, folder_id, filename, kind, size, mtime, mtime_ns, width, height, taken_at, lat, lon, "
        "color, duration_ms, camera, star, rating, rotate, edit, duplicate_of) "
        "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20)");
    if (!media_st) return err(media_st.error().text());
    auto tag_st = lib.prepare("INSERT OR IGNORE INTO tag(media_id, name) VALUES (?1, ?2)");
    auto thumb_st = thumbs.prepare("INSERT INTO thumb(media_id, rev, data) VALUES (?1, 2, x'FFD8FFD9')");
    auto scan_st = lib.prepare(
        "INSERT INTO auto_tag_scan(media_id, size, mtime_ns, model_key, vocab_rev, state) VALUES (?1,?2,?3,?4,?5,'complete')");
    auto auto_tag_st =
        lib.prepare("INSERT OR IGNORE INTO auto_tag(media_id, concept_id, score, status) VALUES (?1,?2,0.3,?3)");
    if (!tag_st || !thumb_st || !scan_st || !auto_tag_st) return err("prepare failed");
    // Automatic tags come from a generator of their own, so the rest of the library stays as it was.
    const auto& concepts = tags::concept_catalogue().concepts;
    std::mt19937_64 tag_rng(shape.seed + 1);
    auto tag_chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(tag_rng) < p; };
    // The upper bound is size() - 1, so the catalogue must not be empty.
    auto any_concept = [&]() -> const std::string& {
        return concepts[std::uniform_int_distribution<std::size_t>(0, concepts.size() - 1)(tag_rng)].id;
    };
    if (auto s = check(thumbs.exec("PRAGMA synchronous = OFF; BEGIN")); !s) return s;

    std::exponential_distribution<double> folder_pick(1.0);
    for (std::int64_t id = 1; id <= shape.media; ++id) {
        // Mostly folder by folder, as a scan stores them, with some spread.
        std::int64_t folder = (id - 1) * shape.folders / shape.media + 1;
        // The line above gives 50 consecutive ids to each folder at the default shape: ids 1 to 50
        // go to folder 1, id 51 to folder 2. One item in five is then moved to a random folder.
        if (chance(0.2)) folder = uniform(1, shape.folders);
        const bool video = chance(0.12);
        const std::int64_t day = folder_day[static_cast<std::size_t>(folder)] + uniform(0, 3);
        // Milliseconds since 1970, at a random second of one of the four days from the folder's
        // day on.
        const std::int64_t taken = (day * 86400 + uniform(0, 86399)) * 1000;
        std::string name = chance(0.5) ? "IMG_" : "DSC_";
        name += std::to_string(id);
        // Replaces the whole stem, so it has to run before the extension is added.
        if (chance(0.01)) name = std::string(kFilenameWord) + "_" + std::to_string(id);
        name += video ? (chance(0.5) ? ".MOV" : ".mp4") : (chance(0.8) ? ".JPG" : (chance(0.5) ? ".HEIC" : ".png"));
        const int rating = chance(0.85) ? 0 : static_cast<int>(uniform(1, 5));
        const bool landscape = chance(0.7);
        media_st->reset();
        media_st->bind(1, id).bind(2, folder).bind(3, std::string_view(name)).bind(4, video ? 1 : 0);
        const std::int64_t size = uniform(500000, video ? 400000000 : 12000000);
        media_st->bind(5, size);
        // One moment in three units: mtime in seconds, mtime_ns in nanoseconds, taken_at in
        // milliseconds.
        media_st->bind(6, taken / 1000).bind(7, taken * 1000000);
        media_st->bind(8, landscape ? 4032 : 3024).bind(9, landscape ? 3024 : 4032);
        if (chance(0.02)) media_st->bind_null(10); else media_st->bind(10, taken);
        if (chance(0.3)) {
            media_st->bind(11, 35.0 + uniform(0, 1000) / 1000.0).bind(12, 139.0 + uniform(0, 1000) / 1000.0);
        } else {
            media_st->bind_null(11).bind_null(12);
        }
        if (chance(0.97)) media_st->bind(13, uniform(0, 0xFFFFFF)); else media_st->bind_null(13);
        if (video) media_st->bind(14, uniform(1000, 600000)); else media_st->bind_null(14);
        if (!video && chance(0.7)) media_st->bind(15, kCameras[uniform(0, 5)]); else media_st->bind_null(15);
        // Star follows rating, so about 15% of the items are starred.
        media_st->bind(16, rating > 0 ? 1 : 0).bind(17, rating);
        media_st->bind(18, chance(0.03) ? 90 * uniform(1, 3) : 0);
        if (chance(0.02)) media_st->bind(19, "{\"crop\":[0.1,0.1,0.9,0.8],\"contrast\":0.2}"); else media_st->bind_null(19);
        // Points to a lower id, whose row is already inserted. The id > 1 test also keeps the
        // range from becoming 1 to 0.
        if (id > 1 && chance(0.01)) media_st->bind(20, uniform(1, id - 1)); else media_st->bind_null(20);
        if (auto s = check(media_st->run()); !s) return s;

        // 8% of items with 1.5 draws on average over 12 names puts each tag on about 1% of them. A
        // name drawn twice for one item is ignored.
        if (chance(0.08)) {
            const int n = static_cast<int>(uniform(1, 2));
            for (int k = 0; k < n; ++k) {
                tag_st->reset();
                tag_st->bind(1, id).bind(2, kTags[uniform(0, 11)]);
                if (auto s = check(tag_st->run()); !s) return s;
            }
        }
        // A third of the photos went through an automatic-tag scan: three concepts each, some accepted.
        if (!video && tag_chance(0.3)) {
            scan_st->reset();
            // Size and mtime_ns repeat the values of the media row, so the scan record describes
            // the file as it is stored.
            scan_st->bind(1, id).bind(2, size).bind(3, taken * 1000000).bind(4, tags::kModelKey);
            scan_st->bind(5, tags::kVocabularyRevision);
            if (auto s = check(scan_st->run()); !s) return s;
            for (int k = 0; k < 3; ++k) {
                auto_tag_st->reset();
                auto_tag_st->bind(1, id).bind(2, std::string_view(any_concept()));
                auto_tag_st->bind(3, tag_chance(0.3) ? "accepted" : "suggested");
                if (auto s = check(auto_tag_st->run()); !s) return s;
            }
        }
        // Photos get no thumbnail row, and about one video in ten is left without one.
        if (video && chance(0.9)) {
            thumb_st->reset();
            thumb_st->bind(1, id);
            if (auto s = check(thumb_st->run()); !s) return s;
        }
    }
    // The two databases have separate transactions, so each needs its own commit.
    if (auto s = check(lib.exec("COMMIT")); !s) return s;
    if (auto s = check(thumbs.exec("COMMIT")); !s) return s;
    return {};
}

}  // namespace kestil::bench
