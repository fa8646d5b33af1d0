// A data directory with library.db and thumbs.db, folders and media rows pointing at real files,
// an event recorder, and waits on the build service, for the thumbnail service's tests.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/path_key.h"
#include "indexer/thumbs/thumb_events.h"
#include "indexer/thumbs/thumbnail_builder.h"
#include "library/db.h"
#include "library/schema.h"
#include "media/imaging/jpeg_turbo.h"
#include "tests/support/temp_dir.h"

namespace kestil::thumbs::testing {

// Collects events from whichever thread emits them; the mutex guards the list between those
// threads and the test.
class EventLog {
public:
    EventEmitter emitter() {
        // The callback holds a plain pointer to this log, so the log must outlive whatever was
        // given the emitter.
        return [this](std::string_view name, std::string payload) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::string(name), std::move(payload));
            changed_.notify_all();
        };
    }
    // Returns a copy, so the caller can walk through it while further events arrive.
    std::vector<std::pair<std::string, std::string>> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> payloads(std::string_view name) {
        std::vector<std::string> out;
        // Takes no lock itself: `all()` does, and locking the same `std::mutex` twice on one
        // thread is not allowed.
        for (auto& [n, p] : all())
            if (n == name) out.push_back(p);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> events_;
};

struct MediaRow {
    std::int64_t kind = 0;
    std::int64_t size = 0;
    // Left empty, the row has no time, and a recorded failure then cannot match it.
    std::optional<std::int64_t> mtime_ns;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<std::int64_t> duplicate_of;
    int star = 0;
    std::optional<std::int64_t> duration_ms;
};

// Owns the test's own connections to both databases. The code under test is given the paths and
// not these connections, so rows written here reach it through the files.
class ThumbLibrary {
public:
    ThumbLibrary() : paths_(data_paths(dir_.path())) {
        library_ = must(db::open_library_db(paths_.library_db));
        thumbs_ = must(db::open_thumb_cache_db(paths_.thumbs_db));
    }

    const DataPaths& paths() const { return paths_; }
    db::Connection& library() { return library_; }
    db::Connection& thumbs() { return thumbs_; }

    std::string folder_path(const std::string& name) const { return dir_.file(name); }

    std::int64_t add_folder(const std::string& name, bool managed = true) {
        const std::string path = folder_path(name);
        mkdir(path.c_str(), 0700);
        // `?2` is used twice, so the sort key equals the name.
        auto st = must(library_.prepare("INSERT INTO folder (path, name, sort_key, managed) VALUES (?1, ?2, ?2, ?3)"));
        st.bind(1, path).bind(2, name).bind(3, managed ? 1 : 0);
        if (!st.run()) throw std::runtime_error("folder insert failed");
        return library_.last_insert_rowid();
    }

    std::int64_t add_media(std::int64_t folder_id, const std::string& filename, const MediaRow& row) {
        // `mtime` is fixed at 0 and the row's time goes to `mtime_ns`. No file is created, so a
        // test that decodes needs `add_photo` instead.
        auto st = must(library_.prepare(
            "INSERT INTO media (folder_id, filename, kind, size, mtime, mtime_ns, width, height, duplicate_of, star, "
            "duration_ms) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6, ?7, ?8, ?9, ?10)"));
        st.bind(1, folder_id).bind(2, filename).bind(3, row.kind).bind(4, row.size).bind(5, row.mtime_ns);
        st.bind(6, row.width).bind(7, row.height).bind(8, row.duplicate_of).bind(9, row.star).bind(10, row.duration_ms);
        if (!st.run()) throw std::runtime_error("media insert failed: " + library_.last_error().message);
        return library_.last_insert_rowid();
    }

    // A solid-colour JPEG written into the folder and recorded with its real size and time.
    std::int64_t add_photo(std::int64_t folder_id, const std::string& folder, const std::string& filename,
                           std::uint32_t w = 120, std::uint32_t h = 80, std::uint8_t r = 200) {
        const std::string path = join_path(folder_path(folder), filename);
        // The file must be complete before `file_row` looks at it, or the recorded size and time
        // would not be those on disk. `folder_id` and `folder` have to mean the same folder.
        write_jpeg(path, w, h, r);
        MediaRow row = file_row(path);
        // `stat` knows nothing of pixels, so the dimensions are filled in by hand.
        row.width = w;
        row.height = h;
        return add_media(folder_id, filename, row);
    }

    static void write_jpeg(const std::string& path, std::uint32_t w, std::uint32_t h, std::uint8_t r) {
        // Three bytes per pixel: 120 x 80 needs 28800. The cast comes first so that the product is
        // computed in `size_t` and not in 32 bits.
        imaging::RgbImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
        for (std::size_t i = 0; i < img.pixels.size(); i += 3) {
            img.pixels[i] = r;
            img.pixels[i + 1] = 60;
            img.pixels[i + 2] = 30;
        }
        auto jpeg = imaging::encode_jpeg(img, 90);
        if (!jpeg) throw std::runtime_error("encode failed");
        write_file(path, std::string(jpeg->begin(), jpeg->end()));
    }

    static void write_file(const std::string& path, const std::string& bytes) {
        // The stream is flushed and closed when the function returns, so a following `stat` sees
        // the full size. An existing file is replaced.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    static MediaRow file_row(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat failed: " + path);
        MediaRow row;
        row.size = st.st_size;
        // Seconds and the nanosecond remainder become one count: 5 s and 7 ns give 5000000007. The
        // kind stays 0, a photo.
        row.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        return row;
    }

    void exec_library(const std::string& sql) {
        if (auto r = library_.exec(sql); !r) throw std::runtime_error(r.error().message);
    }
    void exec_thumbs(const std::string& sql) {
        if (auto r = thumbs_.exec(sql); !r) throw std::runtime_error(r.error().message);
    }
    std::int64_t count_thumbs(const std::string& sql) { return must(thumbs_.query_int(sql)); }
    std::int64_t count_library(const std::string& sql) { return must(library_.query_int(sql)); }

    std::optional<std::int64_t> thumb_rev(std::int64_t id) {
        auto st = must(thumbs_.prepare("SELECT rev FROM thumb WHERE media_id = ?1"));
        st.bind(1, id);
        auto step = st.step();
        // The result is tested before it is read. A failed step and a missing row both come back
        // as "no thumbnail".
        if (!step || *step == db::Step::Done) return std::nullopt;
        return st.column_int(0);
    }
    std::vector<std::uint8_t> thumb_data(std::int64_t id) {
        auto st = must(thumbs_.prepare("SELECT data FROM thumb WHERE media_id = ?1"));
        st.bind(1, id);
        auto step = st.step();
        // A missing row gives an empty vector, just as an empty blob would; `thumb_rev` tells the
        // two apart.
        if (!step || *step == db::Step::Done) return {};
        return st.column_blob(0);
    }
    void put_thumb(std::int64_t id, std::int64_t rev, const std::string& data) {
        // An existing row for the media is replaced, so a test can age a thumbnail by storing it
        // again with a lower revision. The bytes need not be a JPEG.
        auto st = must(thumbs_.prepare("INSERT OR REPLACE INTO thumb (media_id, rev, data) VALUES (?1, ?2, ?3)"));
        st.bind(1, id).bind(2, rev).bind_blob(3, data.data(), data.size());
        if (!st.run()) throw std::runtime_error("thumb insert failed");
    }
    void put_sprite(std::int64_t id, const std::string& data) {
        auto st = must(thumbs_.prepare("INSERT OR REPLACE INTO sprite (media_id, data) VALUES (?1, ?2)"));
        st.bind(1, id).bind_blob(2, data.data(), data.size());
        if (!st.run()) throw std::runtime_error("sprite insert failed");
    }
    // Five integers in a row, so swapped arguments still compile. The order is that of the
    // columns: size, time, decoder revision, error class.
    void put_failure(std::int64_t id, std::int64_t size, std::int64_t mtime_ns, std::int64_t rev, std::int64_t cls) {
        auto st = must(thumbs_.prepare(
            "INSERT OR REPLACE INTO thumb_failure (media_id,size,mtime_ns,decoder_rev,error_class) VALUES (?1,?2,?3,?4,?5)"));
        st.bind(1, id).bind(2, size).bind(3, mtime_ns).bind(4, rev).bind(5, cls);
        if (!st.run()) throw std::runtime_error("failure insert failed");
    }

    template <class T, class E>
    static T must(Result<T, E> r) {
        // The error type differs between callers, so its text is not used. Throwing ends the test
        // at once, also from a constructor, where gtest assertions cannot return.
        if (!r) throw std::runtime_error("fixture step failed");
        return std::move(r).value();
    }

private:
    // The order matters: the paths are computed from the directory, and members are destroyed in
    // reverse, so both connections close before the directory object goes.
    kestil::testing::TempDir dir_;
    DataPaths paths_;
    db::Connection library_;
    db::Connection thumbs_;
};

// Waits until nothing is queued or in flight; false when `limit` passed first (a hung service).
inline bool wait_idle(BuilderCore& core, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto s = core.state.lock();
    // Looks at `jobs` and not at the queue, which may still hold ids of forgotten jobs.
    // `in_flight` covers work already taken. An idle core returns at once, as the condition is
    // checked before waiting.
    return core.wake.wait_for(s.native(), limit, [&] { return s->jobs.empty() && s->in_flight == 0; });
}

// Waits until `pred` holds for the state (checked at every wake-up).
template <class Pred>
bool wait_state(BuilderCore& core, Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto s = core.state.lock();
    // `pred` runs with the state locked, so it must not lock the state itself. When the limit
    // passes, its last value is returned.
    return core.wake.wait_for(s.native(), limit, [&] { return pred(*s); });
}

}  // namespace kestil::thumbs::testing
