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
#include <stdexcept>
#include <string>
#include <vector>

#include "app/lifecycle/app_handle.h"
#include "app/services/auto_tag_runtime.h"
#include "app/services/face_runtime.h"
#include "app/services/lifecycle_services.h"
#include "app/services/scan_services.h"
#include "app/services/thumbnail_service.h"
#include "common/channel.h"
#include "platform/shell/shell_api.h"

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
    void start_workers(const ThumbnailPlan& plan, const db::DataPaths&, const AppHandle&) override {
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

class FakeSender final : public ScannerSender {
public:
    FakeSender(std::shared_ptr<Log> log, std::shared_ptr<std::atomic<bool>> closed)
        : log_(std::move(log)), closed_(std::move(closed)) {}
    Status scan_root(const std::string& path, RootPolicy policy) override {
        return sent("scan " + std::string(word_of(policy)) + " " + path);
    }
    Status library_changed() override { return sent("send library-changed"); }
    Status stop() override { return sent("send stop"); }
    // The reply is dropped, as a scanner that goes away does.
    Status clear_thumbnail_cache(thumbs::ClearAllReplySender) override { return sent("send clear-thumbnails"); }
    Status clear_folder_thumbnails(std::int64_t folder, thumbs::ClearFolderReplySender) override {
        return sent("send clear-folder-thumbnails " + std::to_string(folder));
    }
    std::unique_ptr<ScannerSender> clone() const override { return std::make_unique<FakeSender>(log_, closed_); }

private:
    Status sent(std::string what) {
        if (closed_->load()) return err(kClosedChannelText);
        log_->add(std::move(what));
        return {};
    }
    std::shared_ptr<Log> log_;
    std::shared_ptr<std::atomic<bool>> closed_;
};

class FakeScan final : public ScanServices {
public:
    FakeScan(std::shared_ptr<Log> log, std::optional<std::string> watcher_error, std::shared_ptr<ScannerInputs> seen)
        : log_(std::move(log)), watcher_error_(std::move(watcher_error)), seen_(std::move(seen)) {}
    std::unique_ptr<ScannerSender> open_channels() override {
        log_->add("channels");
        return std::make_unique<FakeSender>(log_, closed);
    }
    Status create_watcher() override {
        log_->add("watcher");
        if (watcher_error_) return err(*watcher_error_);
        return {};
    }
    void start_debouncer(std::unique_ptr<ScannerSender>) override { log_->add("debouncer"); }
    ServiceThread start_scanner(ScannerInputs inputs) override {
        log_->add("scanner");
        if (seen_) *seen_ = inputs;
        return ServiceThread([h = hold] {
            if (h) h->wait();
        });
    }
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Latch> hold;  // when set, the scanner thread runs until it opens

private:
    std::shared_ptr<Log> log_;
    std::optional<std::string> watcher_error_;
    std::shared_ptr<ScannerInputs> seen_;
};

class FakeJournal final : public OnceScanJournalStore {
public:
    explicit FakeJournal(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    Result<std::vector<std::string>, JournalLoadError> load(const std::string&) override {
        log_->add("journal load");
        if (load_error) return err(*load_error);
        return stored;
    }
    Status write(const std::string&, const std::set<std::string>& keys) override {
        if (write_error) return err(*write_error);
        std::string line = "journal write";
        for (const auto& k : keys) line += " " + k;
        log_->add(line);
        stored.assign(keys.begin(), keys.end());
        return {};
    }
    std::string canonical_root_key(const std::string& path) override {
        return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    }
    std::vector<std::string> stored;
    std::optional<JournalLoadError> load_error;
    std::optional<std::string> write_error;

private:
    std::shared_ptr<Log> log_;
};

}  // namespace kestil::testing
