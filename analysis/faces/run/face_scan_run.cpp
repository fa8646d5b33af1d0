// The run's start-up steps and its photo loop.
#include "analysis/faces/run/face_scan_run.h"

#include <deque>
#include <iterator>
#include <optional>
#include <utility>

#include "analysis/faces/face_model_runtime.h"
#include "analysis/faces/people/face_store.h"
#include "analysis/faces/people/face_update_lock.h"
#include "common/i18n.h"
#include "library/schema.h"

namespace kestil::faces {

namespace {

// Carries one recognition run from start to end on the thread that calls it. start() makes the
// engine, opens the database and brings the stored counts into the status; photos() then takes
// pending photos one by one through waiting, a second check, analysis, and saved() or failed(). A
// photo that cannot be analysed is recorded and passed over, while a failed lock or store call
// ends the run with an error. start() must succeed before photos(), which uses the engine and the
// store without checking them.
FaceError store_error(const db::SqliteError& e) { return FaceError::other(e.text()); }

// The face update lock and, inside it, the library writer lock; the writer lock goes first.
struct WriteLocks {
    // Members are destroyed in reverse order of declaration, so the order of these two fields
    // decides which lock is given back first; keep the writer lock last.
    PoisonLock::Guard face;
    PoisonLock::Guard writer;
};

// A poisoned guard becomes an error. On either failure the guards end with this function, so the
// caller never holds just one of the two locks.
FaceResult<WriteLocks> take_write_locks() {
    auto face = people::face_update_lock().lock();
    if (face.poisoned()) return face_err(FaceError::other(people::face_lock_unavailable_error(std::move(face))));
    auto writer = db::lock_library_writer();
    if (writer.poisoned()) {
        writer.release();
        return face_err(FaceError::other(i18n::LocalText::of("app.database_write_lock_failed")));
    }
    return WriteLocks{std::move(face), std::move(writer)};
}

// Both locks last until the write has returned and its error is converted. A value the write
// returns is dropped; only its failure is passed on.
template <class Write>
Result<void, FaceError> locked_write(Write write) {
    auto locks = take_write_locks();
    if (!locks) return face_err(std::move(locks).error());
    if (auto r = write(); !r) return face_err(store_error(r.error()));
    return {};
}

// Read afresh for each saved photo, so a changed option applies from the next save without a new
// run. With suggestions off the suggestion threshold is left empty instead of being set to a
// number.
people::GroupingSettings grouping_now(const FaceRuntime& rt) {
    people::GroupingSettings g;
    g.group_threshold = people::similarity_threshold(rt.group_threshold.load());
    g.suggestion_threshold = rt.suggestions_enabled.load()
                                 ? std::optional<float>(people::similarity_threshold(rt.suggestion_threshold.load()))
                                 : std::nullopt;
    return g;
}

// Turns the analysis type into the store's type of the same name. The faces come by value so that
// their embeddings can be moved out.
std::vector<people::DetectedFace> store_faces(std::vector<DetectedFace> faces) {
    std::vector<people::DetectedFace> out;
    out.reserve(faces.size());
    for (auto& f : faces) out.push_back({f.bbox[0], f.bbox[1], f.bbox[2], f.bbox[3], std::move(f.embedding)});
    return out;
}

// Lets queued thumbnails go first, for at most the wait limit. Once the limit has passed the run
// analyses without waiting until it finds the queue empty again. The status says why it waits.
class ThumbnailWait {
public:
    explicit ThumbnailWait(FaceRuntime& rt) : rt_(rt) {}

    void run() {
        const auto& pending = rt_.tools.pending_thumbnails;
        if (!pending) return;
        // After one wait has run into the limit, later calls return at once, so a stuck queue
        // costs one wait and not one for each photo. The call that finds the queue empty only
        // clears the flag; the next one may wait again.
        if (gave_up_) {
            if (pending() == 0) gave_up_ = false;
            return;
        }
        const auto start = rt_.tools.now();
        bool announced = false;
        // With the default tools this polls every 150 ms and gives up at the first check 30 s or
        // more after the start. The stop flag is read on each turn, so a stop is noticed after at
        // most one sleep.
        while (!rt_.stop_requested.load() && pending() > 0) {
            if (rt_.tools.now() - start >= rt_.tools.thumbnail_wait_limit) {
                gave_up_ = true;
                break;
            }
            // Announced once per wait, not at each poll. When the queue is already empty nothing
            // is sent, which spares the page two events per photo.
            if (!announced) {
                set_waiting(kWaitingForThumbnails);
                announced = true;
            }
            rt_.tools.sleep(rt_.tools.thumbnail_poll);
        }
        if (announced) set_waiting(std::nullopt);
    }

private:
    void set_waiting(std::optional<std::string> why) {
        // The change and the event are separate calls because each takes the status lock itself.
        update_face_status(rt_, [&](FaceStatus& s) { s.waiting = why; });
        emit_face_progress(rt_);
    }

    FaceRuntime& rt_;
    bool gave_up_ = false;
};

class Run {
public:
    // The list of saved ids belongs to the caller, so ids whose sidecars are not written yet
    // survive when the run ends early or with an error.
    Run(FaceRuntime& rt, std::vector<std::int64_t>& processed) : rt_(rt), processed_(processed), wait_(rt) {}

    Result<void, FaceError> start() {
        // The engine comes first: if it cannot be made, the run ends before it has taken a lock or
        // opened the database.
        auto engine = rt_.tools.create_engine(face_model_paths(rt_.assets_dir));
        if (!engine) return face_err(std::move(engine).error());
        engine_ = std::move(engine).value();
        update_face_status(rt_, [](FaceStatus& s) {
            s.available = true;
            s.provider = std::string(kFaceProvider);
            s.unavailable.reset();
        });
        emit_face_progress(rt_);

        {
            // This block must close before the purge below, because locked_write takes the same
            // two locks again.
            auto face = people::face_update_lock().lock();
            if (face.poisoned()) return face_err(FaceError::other(people::face_lock_unavailable_error(std::move(face))));
            auto conn = db::open_library_db(rt_.library_db);
            if (!conn) return face_err(FaceError::other(conn.error().display()));
            conn_ = std::move(conn).value();
            store_.emplace(*conn_);
            auto writer = db::lock_library_writer();
            if (writer.poisoned()) {
                writer.release();
                return face_err(FaceError::other(i18n::LocalText::of("app.database_write_lock_failed")));
            }
            if (auto r = store_->rebuild_person_centroids(); !r) return face_err(store_error(r.error()));
        }
        if (auto r = locked_write([&] { return store_->purge_face_scan_errors(); }); !r) return r;

        last_report_ = rt_.tools.now();
        // Read after the purge, so forgotten failures are not counted. A failed read does not end
        // the run; the status keeps its earlier numbers.
        if (auto counts = store_->face_scan_counts()) {
            update_face_status(rt_, [&](FaceStatus& s) { take_counts(s, *counts); });
            emit_face_progress(rt_);
        }
        return {};
    }

    Result<void, FaceError> photos() {
        std::deque<people::FaceMediaFile> listed;
        for (;;) {
            if (stopped()) return {};
            wait_.run();
            // Checked again because the wait also returns when a stop was requested.
            if (stopped()) return {};
            // An empty listing is the normal end, so each handled photo has to leave the pending
            // set. With 300 pending photos and no other changes the listings hold 128, 128, 44 and
            // then 0.
            if (listed.empty()) {
                auto next = store_->next_pending_face_media(kPendingBatch);
                if (!next) return face_err(store_error(next.error()));
                if (next->empty()) return {};
                listed.assign(std::make_move_iterator(next->begin()), std::make_move_iterator(next->end()));
            }
            const people::FaceMediaFile photo = std::move(listed.front());
            listed.pop_front();
            // Listed a while ago: a scan may have changed the file or restored its faces since.
            auto pending = store_->still_pending(photo);
            if (!pending) return face_err(store_error(pending.error()));
            if (!*pending) continue;
            auto faces = rt_.tools.analyze(photo.path, engine_);
            if (stopped()) return {};  // the photo stays pending
            // Either branch fails only when a lock or the store does, so an analysis error alone
            // never leaves the loop.
            auto done = faces ? saved(photo, std::move(faces).value()) : failed(photo, faces.error());
            if (!done) return done;
        }
    }

private:
    bool stopped() const { return rt_.stop_requested.load(); }
    bool report_due() const { return rt_.tools.now() - last_report_ >= kReportInterval; }

    Result<void, FaceError> saved(const people::FaceMediaFile& photo, std::vector<DetectedFace> found) {
        const std::size_t count = found.size();
        const auto faces = store_faces(std::move(found));
        const auto grouping = grouping_now(rt_);
        if (auto r = locked_write([&] { return store_->save_face_scan(photo, faces, grouping); }); !r) return r;

        // Added only after the save succeeded, so no sidecar is written for faces the database
        // does not hold. The write locks are free again here, as write_face_sidecars takes the
        // face update lock itself.
        processed_.push_back(photo.media_id);
        if (processed_.size() >= kSidecarBatch || report_due()) {
            write_face_sidecars(rt_, std::move(processed_));
            // A moved-from vector has no promised content; clearing it makes it empty for the next
            // batch.
            processed_.clear();
        }
        std::uint32_t now_processed = 0;
        update_face_status(rt_, [&](FaceStatus& s) {
            s.processed = saturating_add(s.processed, 1);
            s.detected = saturating_add(s.detected, count);
            now_processed = s.processed;
        });
        // The count starts from the library's total, not from zero: a run that begins at 47
        // reaches its first multiple of 20 after 13 photos, at 60. Slow photos report by time
        // instead.
        if (now_processed % kProgressEvery == 0 || report_due()) {
            emit_face_progress(rt_);
            rt_.emit(kPeopleChangedEvent, "true");
            rt_.emit(kLibraryChangedEvent, "true");
            last_report_ = rt_.tools.now();
        }
        return {};
    }

    // A photo that cannot be analysed is counted, not reported as an error: the page shows the count
    // and, on request, the files with their stored reasons.
    Result<void, FaceError> failed(const people::FaceMediaFile& photo, const FaceError& error) {
        const std::string stored = stored_face_failure(error);
        {
            auto locks = take_write_locks();
            if (!locks) return face_err(std::move(locks).error());
            if (auto r = store_->record_face_scan_error(photo, stored); !r) return face_err(store_error(r.error()));
            // Counted only once the failure is stored. The status lock may be taken here because
            // it comes last in the lock order.
            update_face_status(rt_, [](FaceStatus& s) { s.failed = saturating_add(s.failed, 1); });
        }
        // Sent after both locks are given back: a page that reads slowly never holds up a writer.
        emit_face_progress(rt_);
        return {};
    }

    FaceRuntime& rt_;
    std::vector<std::int64_t>& processed_;
    ThumbnailWait wait_;
    FaceEngine engine_;
    std::optional<db::Connection> conn_;
    std::optional<people::FaceStore> store_;  // declared after the connection it uses
    SteadyClock::time_point last_report_{};
};

}  // namespace

// Ids still in `processed` on return, after success or an error, have not been handed to the
// sidecar writer.
Result<void, FaceError> face_scan_run(FaceRuntime& runtime, std::vector<std::int64_t>& processed) {
    Run run(runtime, processed);
    if (auto started = run.start(); !started) return started;
    return run.photos();
}

}  // namespace kestil::faces
