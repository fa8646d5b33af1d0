// A scanned library of painted photos for the face run tests: a red disc is a face to the stand-in
// models, and its shade (orange-red or magenta-red, both red enough for the detector) tells people
// apart: the stand-in recognizer projects the face's mean colour. Also the event log that notes, for every
// event, whether the face update lock and the library writer lock were free when it was sent.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/faces/people/face_update_lock.h"
#include "analysis/faces/run/face_run_control.h"
#include "library/db.h"
#include "tests/indexer/scan/scan_fixture.h"
#include "tests/support/faces/red_disc_photo.h"
#include "tests/support/faces/stand_in_models.h"

namespace kestil::testing {

inline constexpr Colour kAnn{255, 160, 0};
inline constexpr Colour kBob{255, 0, 160};
inline constexpr Colour kRoom{128, 128, 128};

struct SentEvent {
    std::string name;
    std::string payload;
    bool locks_free = false;
};

class EventLog {
public:
    faces::FaceEventSender sender() {
        return [this](std::string_view name, std::string payload) {
            const bool free = locks_free_now();
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(name), std::move(payload), free});
        };
    }
    std::vector<SentEvent> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<nlohmann::json> payloads(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const auto& e : all())
            if (e.name == name) out.push_back(nlohmann::json::parse(e.payload));
        return out;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : all()) out.push_back(e.name);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

    // Asked from another thread, since the sending thread may be the holder.
    static bool locks_free_now() {
        return std::async(std::launch::async, [] {
                   auto face = people::face_update_lock().try_lock();
                   if (!face) return false;
                   return db::library_writer_lock().try_lock().has_value();
               })
            .get();
    }

private:
    std::mutex mutex_;
    std::vector<SentEvent> events_;
};

class RunLibrary : public ScanFixture {
public:
    RunLibrary() { inputs().options.enabled_extensions.push_back("bmp"); }

    // A 400 x 300 photo with one face of the person's shade near the middle, placed by the name so
    // that no two photos are byte-identical copies of each other.
    void person_photo(const std::string& rel, Colour person, std::int64_t mtime = 1600000000) {
        const double shift = static_cast<double>(std::hash<std::string>{}(rel) % 41) - 20;
        write_bytes(rel, encode_bmp(paint_photo(400, 300, kRoom, {{200 + shift, 150, 45, person}})), mtime);
    }
    void empty_photo(const std::string& rel) { write_bytes(rel, encode_bmp(paint_photo(400, 300, kRoom, {}))); }

    faces::FaceRuntimeInit init(faces::FaceRunTools tools = faces::face_run_tools(),
                                faces::FaceOptionValues options = {}) {
        faces::FaceRuntimeInit i;
        i.assets_dir = stand_in_models();
        i.library_db = paths().library_db;
        i.options = options;
        i.emit = events.sender();
        i.tools = std::move(tools);
        return i;
    }
    std::shared_ptr<faces::FaceRuntime> runtime(faces::FaceRunTools tools = faces::face_run_tools(),
                                                faces::FaceOptionValues options = {}) {
        return std::make_shared<faces::FaceRuntime>(init(std::move(tools), options));
    }

    // Starts a run and waits for it, and for any run that follows it, to end.
    static void run(const std::shared_ptr<faces::FaceRuntime>& rt) {
        ASSERT_TRUE(faces::start_face_scan_run(rt).ok());
        join_runs(rt);
    }
    static void join_runs(const std::shared_ptr<faces::FaceRuntime>& rt) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A run that ends may start the next one after it has cleared run_active: join until no
        // thread is left.
        for (;;) {
            while (rt->run_active.load() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_FALSE(rt->run_active.load()) << "the run did not end";
            auto threads = faces::take_run_threads(*rt);
            ASSERT_TRUE(threads.ok());
            if (threads->empty()) return;
            for (auto& t : *threads) EXPECT_TRUE(t.join().ok());
        }
    }

    std::vector<std::int64_t> ints(const std::string& sql) const {
        auto c = open();
        auto st = c.prepare(sql);
        std::vector<std::int64_t> out;
        while (*st->step() == db::Step::Row) out.push_back(st->column_int(0));
        return out;
    }
    std::int64_t person_of_photo(const std::string& rel) const {
        return count("SELECT person_id FROM face WHERE media_id=" + std::to_string(media_id(rel)));
    }

    EventLog events;
};

}  // namespace kestil::testing
