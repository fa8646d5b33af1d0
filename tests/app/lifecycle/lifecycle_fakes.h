// Fake services, shell and journal for the lifecycle tests. Every fake appends what
// happens to one shared log, so a test can read the order of the whole sequence.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <variant>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/app_handle.h"
#include "app/core/auto_tag_lifecycle.h"
#include "app/core/face_lifecycle.h"
#include "app/core/lifecycle_services.h"
#include "app/core/scan_lifecycle.h"
#include "app/core/thumbnail_lifecycle.h"
#include "common/channel.h"
#include "platform/shell/shell_api.h"
#include "tests/indexer/scan/scanner_messages.h"

namespace kestil::testing {

using namespace kestil::app;

// A thread-safe list of lines with a wait for one to appear.
class Log {
public:
    void add(std::string line) {
        {
            std::lock_guard l(m_);
            lines_.push_back(std::move(line));
        }
        cv_.notify_all();
    }
    std::vector<std::string> lines() {
        std::lock_guard l(m_);
        return lines_;
    }
    // Waits until `pred(lines)` holds; false after a minute (a hung test, not a timing check).
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& pred) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::minutes(1), [&] { return pred(lines_); });
    }
    bool wait_for_line(const std::string& line) {
        return wait_for([&](const std::vector<std::string>& ls) {
            for (const auto& x : ls)
                if (x == line) return true;
            return false;
        });
    }
    bool wait_for_prefix(const std::string& prefix) {
        return wait_for([&](const std::vector<std::string>& ls) {
            for (const auto& x : ls)
                if (x.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// A one-shot gate a fake thread waits on.
class Latch {
public:
    void open() {
        {
            std::lock_guard l(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

class FakeShell final : public shell::WindowControl, public shell::EventSink {
public:
    explicit FakeShell(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    Status try_show(const std::string& l) override { return record("window show " + l); }
    Status try_set_focus(const std::string& l) override { return record("window focus " + l); }
    Status try_close(const std::string& l) override { return record("window close " + l); }
    bool exists(const std::string&) override { return true; }
    bool is_visible(const std::string&) override { return false; }
    void exit(int code) override { log_->add("exit " + std::to_string(code)); }
    void emit(std::string_view event, std::string payload) override {
        log_->add("event " + std::string(event) + " " + payload);
    }

private:
    Status record(std::string line) {
        log_->add(std::move(line));
        return {};
    }
    std::shared_ptr<Log> log_;
};

class FakeThumbnails final : public ThumbnailService, public ThumbnailStarter {
public:
    explicit FakeThumbnails(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void set_paused(bool p) override {
        std::lock_guard l(m_);
        paused_ = p;
    }
    ThumbnailPauseView pause_view() override {
        std::lock_guard l(m_);
        return {paused_, in_flight_};
    }
    void set_in_flight(std::uint64_t n) {
        std::lock_guard l(m_);
        in_flight_ = n;
    }
    unsigned worker_limit() override { return limit_; }
    void stop() override {
        log_->add("thumbnails stop");
        std::lock_guard l(m_);
        paused_ = false;
    }
    std::optional<std::string> shutdown() override {
        log_->add("thumbnails shutdown");
        return shutdown_error;
    }
    void start_workers(const ThumbnailPlan& plan, const DataPaths&, const AppHandle&) override {
        limit_ = plan.initial_limit;
        log_->add("thumbnail workers " + std::to_string(plan.worker_count) + " limit " +
                  std::to_string(plan.initial_limit) + " video " + std::to_string(plan.video_cap));
    }
    void start_cache_writer(db::Connection lib, db::Connection thumbs, const AppHandle&) override {
        log_->add(std::string("thumbnail writer") + (lib && thumbs ? " with both databases" : " without databases"));
    }
    std::shared_ptr<ThumbnailService> finish() override {
        log_->add("thumbnail service");
        return self.lock();
    }

    std::optional<std::string> shutdown_error;
    std::weak_ptr<FakeThumbnails> self;

private:
    std::shared_ptr<Log> log_;
    std::mutex m_;
    bool paused_ = false;
    std::uint64_t in_flight_ = 0;
    unsigned limit_ = 1;
};

// Worker threads are added by the test; each may fail or wait on a latch.
class FakeFaces final : public FaceRuntime {
public:
    explicit FakeFaces(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void request_stop() override { log_->add("faces stop"); }
    Result<std::vector<ServiceThread>> take_worker_threads() override {
        if (poisoned) return err(kPoisonedLockText);
        return std::move(threads);
    }
    std::vector<ServiceThread> threads;
    bool poisoned = false;
    std::string assets_dir;

private:
    std::shared_ptr<Log> log_;
};

class FakeAutoTags final : public AutoTagRuntime {
public:
    explicit FakeAutoTags(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void signal_shutdown() override { log_->add("auto-tags stop"); }
    void kill_worker_process() override { log_->add("auto-tags kill worker"); }
    Result<std::vector<ServiceThread>> take_worker_threads() override {
        if (poisoned) return err(kPoisonedLockText);
        return std::move(threads);
    }
    void wait_searches_idle() override { log_->add("auto-tags searches idle"); }
    std::vector<ServiceThread> threads;
    bool poisoned = false;
    AutoTagRuntimeInputs inputs;

private:
    std::shared_ptr<Log> log_;
};

// The watcher and debouncer as the shutdown sees them.
class FakeWatching final : public ScanWatching {
public:
    explicit FakeWatching(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void stop() override { log_->add("watching stopped"); }

private:
    std::shared_ptr<Log> log_;
};

// The scanning services: logs its start, keeps what it was handed, and runs a scanner
// thread that logs every message it receives ("scanner got scan /p always", "scanner got
// library-changed") until Stop or until no sender is left. `hold` keeps the thread from
// reading until it opens; `refuse_messages` drops the receiver at once, so every send fails.
class FakeScanning {
public:
    explicit FakeScanning(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    ScanningStarter starter() {
        return [this](ScannerInputs in) { return start(std::move(in)); };
    }
    StartedScanning start(ScannerInputs in) {
        log_->add("scanning started");
        faces = in.faces;
        gate = in.pause.gate;
        scan_running = in.pause.scan_running;
        options = in.options;
        scan_requests = in.scan_requests;
        stage_timing = in.stage_timing;
        auto rx = std::make_shared<scan::ScannerReceiver>(std::move(in.receiver));
        if (refuse_messages) rx.reset();
        StartedScanning started;
        started.watching = std::make_shared<FakeWatching>(log_);
        started.scanner = ServiceThread([rx, log = log_, hold = hold, show = show_path] {
            if (hold) hold->wait();
            if (!rx) return;
            while (auto m = rx->recv()) {
                log->add("scanner got " + (show ? show(describe(*m)) : describe(*m)));
                if (std::holds_alternative<scan::Stop>(*m)) break;
            }
        });
        return started;
    }

    std::shared_ptr<Latch> hold;
    bool refuse_messages = false;
    // Rewrites a message's text for the log (the set-up test shortens temporary paths).
    std::function<std::string(const std::string&)> show_path;
    // What the scanner was handed.
    std::shared_ptr<FaceRuntime> faces;
    std::shared_ptr<ImportPauseGate> gate;
    std::shared_ptr<std::atomic<bool>> scan_running;
    std::shared_ptr<OptionsState> options;
    std::shared_ptr<scan::ScanRequestState> scan_requests;
    bool stage_timing = false;

private:
    std::shared_ptr<Log> log_;
};

}  // namespace kestil::testing
