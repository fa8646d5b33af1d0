// The watcher, the debouncer and the scanner thread together, on real folders and a real data
// directory, with a fake root scanner on the far end and the page's events read from the event
// hub: changes under an "always" root come back as rescans within seconds, a "once" root is not
// watched, our own sidecar writes are ignored, failures to watch reach the page, and a stop ends
// a running scan promptly.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/scanning/hub_scan_events.h"
#include "app/scanning/scan_services.h"
#include "common/i18n.h"
#include "indexer/roots/root_store.h"
#include "tests/app/fakes.h"
#include "tests/app/options/locale_guard.h"
#include "tests/support/temp_dir.h"
#include "userdata/sidecar/echo_registry.h"

namespace kestil::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using roots::RootPolicy;

constexpr auto kPatience = 8s;  // a rescan comes back in about half a second; be generous

// Append mode creates a missing file and lengthens an existing one, so the same helper serves for
// "create" and "modify". The stream is a temporary: the file is written and closed before the
// function returns.
void write_file(const std::string& path, const std::string& text = "x") {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Records the roots it was asked to scan; optionally blocks until cancelled.
class RecordingScanner : public scan::RootScanner {
public:
    // Runs on the scanner thread. The root is recorded before the optional block, so a test can
    // see that a scan has begun while it is still running.
    scan::RootScanResult scan_root(const scan::RootScanJob& job, const scan::BatchCallback& cb) override {
        {
            // Held for the push alone. Keeping it through the blocking loop would lock out
            // wait_for and count until the scan was cancelled.
            std::lock_guard l(mutex_);
            scanned_.push_back(job.root);
        }
        changed_.notify_all();
        if (block_until_cancelled) {
            while (!job.cancel->load()) std::this_thread::sleep_for(1ms);
            return err("scan cancelled");
        }
        // Reports one batch with one added file, which is what makes "scan-file-added" reach the
        // page in the rescan test.
        cb(scan::BatchProgress{{{"f", "a.jpg", 1}}, {1}, 1, 1});
        scan::ScanTotals t;
        t.updated = 1;
        return t;
    }
    // Waits until `root` is scanned at or after position `from`; returns the scans since `from`.
    std::optional<std::vector<std::string>> wait_for(const std::string& root, std::size_t from) {
        std::unique_lock l(mutex_);
        // The condition is checked again under the lock after each wake-up, so a scan recorded
        // before the call is found at once. `from` is capped at the size to keep the start
        // iterator inside the vector.
        bool seen = changed_.wait_for(l, kPatience, [&] {
            return std::find(scanned_.begin() + std::min(from, scanned_.size()), scanned_.end(), root) !=
                   scanned_.end();
        });
        if (!seen) return std::nullopt;
        // Returns each scan since `from`, not just the one waited for, so that a caller can prove
        // nothing else was scanned. With from = 2 and the list {always, once, always/q}, the
        // result is {always/q}.
        return std::vector<std::string>(scanned_.begin() + from, scanned_.end());
    }
    // Take this before making a change and pass it to wait_for as `from`; a rescan that arrives
    // before the wait starts is then still counted.
    std::size_t count() {
        std::lock_guard l(mutex_);
        return scanned_.size();
    }
    // Atomic because the test thread sets it while the scanner thread reads it.
    std::atomic<bool> block_until_cancelled{false};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> scanned_;
};

// The services get raw pointers to several members and a reference to the hub, so `services` is
// declared last and reset in the destructor before the others go.
struct Services {
    testing::LocaleGuard locale;
    testing::TempDir dir;
    const std::string always = dir.file("always");
    const std::string once = dir.file("once");
    testing::RecordingEvents sink;
    EventHub hub;
    std::shared_ptr<RecordingScanner> scanner = std::make_shared<RecordingScanner>();
    std::atomic<bool> stop{false};
    std::atomic<bool> scan_active{false};
    PoisonMutex<std::vector<std::string>> extensions{std::vector<std::string>{"jpg"}};
    std::atomic<bool> duplicates{false};
    scan::ScanRequestState requests{scan::once_scan_journal_path(dir.path()), {}};
    scan::ScannerSender sender;
    std::unique_ptr<ScanServices> services;

    // Takes the inotify calls by value so that a test can replace one of them with a failing
    // version and keep the rest real.
    explicit Services(watch::InotifyCalls calls = watch::system_inotify_calls()) {
        (void)i18n::set_locale("en");
        fs::create_directories(always + "/p1");
        fs::create_directories(always + "/q");
        fs::create_directories(once);
        // Attached before the start because a watcher that fails to start reports it during
        // start-up, and that event must be recorded.
        hub.attach(&sink);
        EXPECT_TRUE(roots::save_roots(data_paths(dir.path()),
                                      {{always, RootPolicy::Always}, {once, RootPolicy::Once}})
                        .ok());
        auto [tx, rx] = scan::make_scanner_channel();
        // Copied before `tx` is moved into the setup; the test sends its own scan requests through
        // this copy.
        sender = tx;
        ScanServicesSetup setup;
        setup.paths = data_paths(dir.path());
        setup.receiver = std::move(rx);
        setup.sender = std::move(tx);
        setup.root_scanner = scanner;
        setup.events = std::make_shared<HubScanEvents>(hub);
        setup.stop = &stop;
        setup.scan_active = &scan_active;
        setup.enabled_extensions = &extensions;
        setup.detect_duplicates = &duplicates;
        setup.scan_requests = &requests;
        setup.inotify = std::move(calls);
        // Short times keep a rescan well inside kPatience. The 500 ms pause in the sidecar test
        // depends on them, so longer times here need a longer pause there.
        setup.debounce = scan::DebounceTiming{50ms, 300ms, 2000ms};
        setup.diagnostic = [](const std::string&) {};
        services = ScanServices::start(std::move(setup));
    }
    ~Services() {
        // The stop flag goes up first so that a running scan can end, then the services are
        // destroyed. The hub is detached last, when none of their threads can send to the sink any
        // more.
        stop = true;
        services.reset();
        hub.detach();
    }

    // The start-up scans: the always root is watched once its scan succeeded.
    void scan_roots() {
        (void)sender.send(scan::ScanRoot{always, RootPolicy::Always});
        (void)sender.send(scan::ScanRoot{once, RootPolicy::Once});
        // Requests are handled in the order sent, so a scan of `once` shows that the scan of
        // `always` is over. Waiting for `always` would return while that scan was still running
        // and its watch not yet set.
        ASSERT_TRUE(scanner->wait_for(once, 0));
    }

    // Reads the whole record since the hub was attached, so events of the start-up scans are
    // included.
    std::vector<nlohmann::json> events_named(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const auto& [event, payload] : sink.sent()) {
            if (event == name) out.push_back(nlohmann::json::parse(payload));
        }
        return out;
    }
    // Returns at once when such an event was sent earlier. It waits for the first one, not for a
    // new one.
    bool wait_for_event(const std::string& name) {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!events_named(name).empty()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

TEST(ScanServices, ChangesUnderAnAlwaysRootComeBackAsRescans) {
    Services s;
    s.scan_roots();
    const std::string a = s.always;
    struct Step {
        // The steps share one tree and depend on their order: the rename needs new.jpg from the
        // first step, and the last three need the folders made before them.
        const char* name;
        std::function<void()> change;
        std::string expected;  // the directory rescanned
    };
    // A changed file brings back the folder that holds it. A renamed or deleted folder brings back
    // its parent, `a`, since that is where the entry changed.
    const std::vector<Step> steps = {
        {"create a file", [&] { write_file(a + "/p1/new.jpg"); }, a + "/p1"},
        {"modify a file", [&] { write_file(a + "/p1/new.jpg", "more"); }, a + "/p1"},
        {"rename a file", [&] { fs::rename(a + "/p1/new.jpg", a + "/p1/renamed.jpg"); }, a + "/p1"},
        {"delete a file", [&] { fs::remove(a + "/p1/renamed.jpg"); }, a + "/p1"},
        {"create a folder with a file", [&] {
             // The file may land before the new folder has a watch of its own, so the rescan must
             // come from the folder's creation and not depend on an event for the file.
             fs::create_directories(a + "/fresh");
             write_file(a + "/fresh/x.jpg");
         }, a + "/fresh"},
        {"file in a subfolder of the new folder", [&] {
             fs::create_directories(a + "/fresh/deeper");
             write_file(a + "/fresh/deeper/y.jpg");
         }, a + "/fresh/deeper"},
        {"rename a folder", [&] { fs::rename(a + "/fresh", a + "/moved"); }, a},
        {"file in the renamed folder", [&] { write_file(a + "/moved/deeper/z.jpg"); }, a + "/moved/deeper"},
        {"delete a folder", [&] { fs::remove_all(a + "/moved"); }, a},
    };
    for (const auto& step : steps) {
        // Read before the change; read afterwards, it could already include the rescan, and the
        // wait would then miss it.
        const std::size_t from = s.scanner->count();
        step.change();
        auto scans = s.scanner->wait_for(step.expected, from);
        ASSERT_TRUE(scans) << step.name << ": no rescan of " << step.expected;
    }
    // The page heard about the root scans and the rescans.
    auto progress = s.events_named("scan-progress");
    ASSERT_FALSE(progress.empty());
    // The first event belongs to the always root, whose request was sent first, and is the opening
    // notice with nothing counted yet.
    EXPECT_EQ(progress.front(), (nlohmann::json{{"root", a}, {"done", 0}, {"total", 0}, {"finished", false},
                                                {"error", nullptr}}));
    EXPECT_FALSE(s.events_named("scan-file-added").empty());
    // No failure also means that setting the watches, those on the new folders included, raised no
    // complaint.
    EXPECT_TRUE(s.events_named("scan-failure").empty());
}

TEST(ScanServices, OnceRootIsNotWatchedAndOwnSidecarWritesAreIgnored) {
    Services s;
    s.scan_roots();
    // Skips the two start-up scans, so the list compared below starts with the first rescan.
    const std::size_t from = s.scanner->count();
    write_file(s.once + "/unwatched.jpg");
    const std::string sidecar = s.always + "/p1/.ormela-vesk.json";
    write_file(sidecar, "{\"version\":1}");
    // Covers the write just made. The append further down goes to the same path without a new
    // registration and must be noticed, so registering does not silence the path for good.
    sidecar::register_own_sidecar_write(sidecar);
    std::this_thread::sleep_for(500ms);  // let the sidecar's events reach a flush of their own
    // Acts as a marker: absence is proved by what comes before it in the queue, not by waiting for
    // nothing to happen.
    write_file(s.always + "/q/marker.jpg");
    auto scans = s.scanner->wait_for(s.always + "/q", from);
    ASSERT_TRUE(scans);
    // Ordered queue and ordered flushes: anything the first two changes caused would come first.
    EXPECT_EQ(*scans, std::vector<std::string>{s.always + "/q"});

    // A sidecar that someone else rewrote is a real change.
    const std::size_t later = s.scanner->count();
    // One space takes the file from 13 to 14 bytes and leaves the JSON valid.
    write_file(sidecar, " ");
    EXPECT_TRUE(s.scanner->wait_for(s.always + "/p1", later));
}

TEST(ScanServices, WatcherThatCannotStartIsReportedAndScansGoOn) {
    auto calls = watch::system_inotify_calls();
    // Fails the way inotify_init does when a process has too many inotify instances: -1, with the
    // reason in errno.
    calls.init = [] {
        errno = EMFILE;
        return -1;
    };
    Services s(calls);
    EXPECT_FALSE(s.services->watcher_running());
    s.scan_roots();
    ASSERT_TRUE(s.wait_for_event("scan-failure"));
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The first failure comes from start-up, the second after the scan of the always root, when
    // its watch is tried. wait_for_event stops at the first, hence this second wait.
    while (s.events_named("scan-failure").size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    auto failures = s.events_named("scan-failure");
    ASSERT_EQ(failures.size(), 2u);
    // An empty root marks a failure of the watcher as a whole, not of one folder.
    EXPECT_EQ(failures[0]["root"], "");
    EXPECT_EQ(failures[0]["kind"], "watch");
    EXPECT_EQ(failures[0]["message"],
              "Could not start monitoring: cannot start the folder watcher: Too many open files (os error 24)");
    // The once root adds no failure because no watch is tried for it, which is why exactly two are
    // expected.
    EXPECT_EQ(failures[1]["root"], s.always);
    EXPECT_EQ(failures[1]["kind"], "watch");
    EXPECT_NE(failures[1]["message"].get<std::string>().find("the folder watcher is not running"), std::string::npos);
}

TEST(ScanServices, SubfolderThatCannotBeWatchedReachesThePage) {
    auto calls = watch::system_inotify_calls();
    // Copied out before the member is replaced. Calling calls.add_watch from inside the
    // replacement would lead back to the replacement.
    auto real_add = calls.add_watch;
    calls.add_watch = [real_add](int fd, const char* path, std::uint32_t mask) {
        // Matches anywhere in the path, so p1 and q still get real watches and the start-up scans
        // raise no failure.
        if (std::strstr(path, "/full") != nullptr) {
            // inotify_add_watch sets ENOSPC when the user's watch limit is reached; on Linux it is
            // number 28, the one looked for in the message.
            errno = ENOSPC;
            return -1;
        }
        return real_add(fd, path, mask);
    };
    Services s(calls);
    s.scan_roots();
    const std::size_t from = s.scanner->count();
    // The parent's watch reports the new folder, and the attempt to watch that folder is what
    // fails.
    fs::create_directories(s.always + "/full");
    ASSERT_TRUE(s.wait_for_event("scan-failure"));
    auto failure = s.events_named("scan-failure").front();
    EXPECT_EQ(failure["root"], s.always);
    EXPECT_EQ(failure["kind"], "watch");
    EXPECT_NE(failure["message"].get<std::string>().find("(os error 28)"), std::string::npos) << failure;
    EXPECT_TRUE(s.scanner->wait_for(s.always + "/full", from));  // still rescanned once
}

TEST(ScanServices, StopEndsARunningScanPromptly) {
    Services s;
    // Set before the request is sent, since the scanner reads it as soon as it has recorded the
    // root.
    s.scanner->block_until_cancelled = true;
    (void)s.sender.send(scan::ScanRoot{s.always, RootPolicy::Always});
    ASSERT_TRUE(s.scanner->wait_for(s.always, 0));
    // The scan is still inside its blocking loop, so the flag cannot have dropped yet.
    EXPECT_TRUE(s.scan_active);
    s.stop = true;
    // Stopping on another thread lets this one put a limit of 5 seconds on it.
    auto stopped = std::async(std::launch::async, [&s] {
        Status st = s.services->stop_scanner();
        s.services->stop_watching();
        return st;
    });
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
    // The scan itself ended with "scan cancelled", but a cancelled scan does not count as a failed
    // stop.
    EXPECT_TRUE(stopped.get().ok());
    EXPECT_FALSE(s.scan_active);
}

}  // namespace
}  // namespace kestil::app
