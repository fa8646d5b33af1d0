// The changed-path debouncer: when a batch is flushed (on a fake clock), what a flush turns the
// paths into (real folders), and the thread between a watcher channel and the scanner channel.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "indexer/scan/debouncer.h"
#include "tests/support/temp_dir.h"
#include "userdata/sidecar/echo_registry.h"

namespace kestil::scan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Paths = std::vector<std::string>;

const Clock::time_point t0{};

TEST(ChangeBatch, FlushesAfterAQuietSecondOrAtTheLatestFiveSecondsAfterTheFirstChange) {
    struct Step {
        std::chrono::milliseconds at;
        bool event;     // an event arrives at `at`
        bool due_after; // due() at `at`, after the event
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"nothing yet", {{0ms, false, false}, {10s, false, false}}},
        {"one event, quiet second", {{0ms, true, false}, {999ms, false, false}, {1000ms, false, true}}},
        {"an event restarts the quiet second", {{0ms, true, false}, {900ms, true, false}, {1800ms, false, false}, {1900ms, false, true}}},
        {"a stream never quiet for a second is flushed at five seconds",
         {{0ms, true, false}, {800ms, true, false}, {1600ms, true, false}, {2400ms, true, false}, {3200ms, true, false},
          {4000ms, true, false}, {4800ms, true, false}, {4999ms, false, false}, {5000ms, false, true}}},
        {"an event without paths is activity too", {{0ms, true, false}, {1s, false, true}}},
    };
    for (const auto& c : cases) {
        ChangeBatch batch;
        for (const auto& s : c.steps) {
            if (s.event) batch.add(s.at == 3200ms ? Paths{} : Paths{"/r/x.jpg"}, t0 + s.at);
            EXPECT_EQ(batch.due(t0 + s.at), s.due_after) << c.name << " at " << s.at.count() << " ms";
        }
    }
}

TEST(ChangeBatch, FlushStartsANewBatch) {
    ChangeBatch batch;
    batch.add({"/r/a"}, t0);
    RescanTargetRules rules{[](std::string_view) { return false; },
                            [](std::string_view p) { return std::optional<std::string>(std::string(p)); }};
    EXPECT_EQ(batch.flush(rules), Paths{"/r/a"});
    EXPECT_FALSE(batch.has_activity());
    EXPECT_FALSE(batch.due(t0 + 10s));
    batch.add({"/r/b"}, t0 + 10s);
    batch.add({"/r/b"}, t0 + 13500ms);
    EXPECT_FALSE(batch.due(t0 + 14s));  // the five-second bound counts from the new batch's first event
    EXPECT_TRUE(batch.due(t0 + 15s));
    EXPECT_EQ(batch.flush(rules), Paths{"/r/b"});
}

TEST(ChangeBatch, FlushDropsEchoesAndUninterestingPathsAndKeepsTheTopmostFolders) {
    testing::TempDir dir;
    const std::string r = dir.path();
    fs::create_directories(r + "/a/sub");
    fs::create_directories(r + "/b");
    std::ofstream(r + "/a/sub/photo.jpg") << "x";
    std::ofstream(r + "/b/notes.txt") << "x";
    std::ofstream(r + "/b/.ormela-vesk.json") << "{}";
    for (const char* other : {"/b/photo.jpg~", "/b/.photo.jpg.swp", "/b/photo.xmp", "/b/photo.JPG.tmp"})
        std::ofstream(r + other) << "x";

    // Nothing to rescan is no batch at all: a scanner woken for nothing would still queue every
    // thumbnail and start a face run.
    struct Case {
        const char* name;
        Paths changed;
        std::optional<Paths> expected;
    };
    const std::vector<Case> cases = {
        {"a media file gives its folder", {r + "/a/sub/photo.jpg"}, Paths{r + "/a/sub"}},
        {"another kind of file gives nothing", {r + "/b/notes.txt"}, std::nullopt},
        {"an editor's backups and another program's files give nothing",
         {r + "/b/photo.jpg~", r + "/b/.photo.jpg.swp", r + "/b/photo.xmp", r + "/b/photo.JPG.tmp"}, std::nullopt},
        {"the same, deleted again", {r + "/b/gone.jpg~", r + "/b/.gone.jpg.swp", r + "/b/gone.xmp"}, std::nullopt},
        {"folder and subfolder give the folder", {r + "/a/sub/photo.jpg", r + "/a"}, Paths{r + "/a"}},
        {"a deleted folder gives its nearest existing parent", {r + "/b/gone/deeper"}, Paths{r + "/b"}},
        {"a deleted photo gives its folder", {r + "/b/deleted.jpg"}, Paths{r + "/b"}},
        {"a renamed photo gives its folder", {r + "/a/sub/old-name.jpg", r + "/a/sub/photo.jpg"}, Paths{r + "/a/sub"}},
        {"a deleted text file gives nothing", {r + "/b/old.txt"}, std::nullopt},
        {"sorted and without duplicates", {r + "/b/x.JPG", r + "/a/sub/y.jpg", r + "/b/z.png"},
         Paths{r + "/a/sub", r + "/b"}},
    };
    for (const auto& c : cases) {
        ChangeBatch batch;
        batch.add(c.changed, t0);
        EXPECT_EQ(batch.flush(default_rescan_target_rules()), c.expected) << c.name;
    }

    // The echo of our own sidecar write is dropped, and with it the batch; a sidecar changed by
    // someone else is not.
    sidecar::register_own_sidecar_write(r + "/b/.ormela-vesk.json");
    ChangeBatch echo;
    echo.add({r + "/b/.ormela-vesk.json"}, t0);
    EXPECT_EQ(echo.flush(default_rescan_target_rules()), std::nullopt);
    std::ofstream(r + "/b/.ormela-vesk.json", std::ios::app) << " ";
    ChangeBatch edited;
    edited.add({r + "/b/.ormela-vesk.json"}, t0);
    EXPECT_EQ(edited.flush(default_rescan_target_rules()), Paths{r + "/b"});
}

// The thread between the two channels, on the real clock with short periods.
struct Running {
    testing::TempDir dir;
    watch::WatchSender watch_tx;
    ScannerReceiver scanner_rx;
    std::atomic<bool> stop{false};
    std::vector<watch::WatchError> errors;
    std::mutex errors_mutex;
    std::thread thread;

    Running() {
        auto [wtx, wrx] = watch::make_watch_channel();
        auto [stx, srx] = make_scanner_channel();
        watch_tx = std::move(wtx);
        scanner_rx = std::move(srx);
        DebouncerOptions options;
        options.timing = DebounceTiming{20ms, 200ms, 1000ms};
        options.on_watch_error = [this](const watch::WatchError& e) {
            std::lock_guard l(errors_mutex);
            errors.push_back(e);
        };
        thread = std::thread([this, rx = std::move(wrx), tx = std::move(stx), options]() mutable {
            debounce_changed_paths(rx, std::move(tx), stop, options);
        });
    }
    ~Running() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    std::optional<Paths> next_changed(std::chrono::milliseconds patience = 5000ms) {
        ScannerMessage m;
        if (scanner_rx.recv_timeout(patience, m) != RecvStatus::Ok) return std::nullopt;
        return std::get<ChangedPaths>(m).paths;
    }
};

TEST(Debouncer, SendsOneChangedPathsPerQuietPeriod) {
    Running run;
    const std::string r = run.dir.path();
    fs::create_directories(r + "/a/sub");
    (void)run.watch_tx.send(watch::WatchEvent{{r + "/a/sub/one.jpg"}});
    (void)run.watch_tx.send(watch::WatchEvent{{r + "/a/two.jpg", r + "/a/notes.txt"}});
    auto first = run.next_changed();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, Paths{r + "/a"});

    // Nothing left to rescan: nothing sent, and the next change is still seen.
    (void)run.watch_tx.send(watch::WatchEvent{{r + "/a/notes.txt", r + "/a/two.jpg~"}});
    ScannerMessage m;
    EXPECT_EQ(run.scanner_rx.recv_timeout(600ms, m), RecvStatus::Timeout);  // three quiet periods
    (void)run.watch_tx.send(watch::WatchEvent{{r + "/a/sub/three.jpg"}});
    auto second = run.next_changed();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, Paths{r + "/a/sub"});
}

// Our own sidecar writes (the file, its temporary name, or its removal once no entry was left)
// reach the scanner not at all: its after-work would queue every thumbnail and start a face run.
TEST(Debouncer, OurOwnSidecarWritesSendNothing) {
    Running run;
    const std::string r = run.dir.path();
    fs::create_directories(r + "/a");
    fs::create_directories(r + "/b");
    const std::string written = r + "/a/.ormela-vesk.json", removed = r + "/b/.ormela-vesk.json";
    std::ofstream(written) << "{\"version\":1}";
    sidecar::register_own_sidecar_write(written);
    sidecar::register_own_sidecar_removal(removed);
    (void)run.watch_tx.send(watch::WatchEvent{{written + ".77-1.tmp", written}});
    (void)run.watch_tx.send(watch::WatchEvent{{removed}});
    ScannerMessage m;
    EXPECT_EQ(run.scanner_rx.recv_timeout(600ms, m), RecvStatus::Timeout);  // three quiet periods

    // A batch that holds an echo beside a real change sends the change alone.
    (void)run.watch_tx.send(watch::WatchEvent{{written, r + "/b/new.jpg"}});
    auto next = run.next_changed();
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, Paths{r + "/b"});
}

TEST(Debouncer, ASteadyStreamIsFlushedAtTheBoundNotStarved) {
    Running run;
    const std::string r = run.dir.path();
    std::atomic<bool> streaming{true};
    std::thread feeder([&] {
        while (streaming) {
            (void)run.watch_tx.send(watch::WatchEvent{{r + "/busy.jpg"}});
            std::this_thread::sleep_for(50ms);  // well inside the 200 ms quiet period
        }
    });
    auto flushed = run.next_changed();
    streaming = false;
    feeder.join();
    ASSERT_TRUE(flushed);
    EXPECT_EQ(*flushed, Paths{r});
}

TEST(Debouncer, WatcherErrorsAreHandedOnNotDropped) {
    Running run;
    (void)run.watch_tx.send(watch::WatchError{"/r", "cannot watch /r/x: No space left on device (os error 28)"});
    (void)run.watch_tx.send(watch::WatchEvent{{run.dir.path() + "/p.jpg"}});
    ASSERT_TRUE(run.next_changed());
    std::lock_guard l(run.errors_mutex);
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0].root, "/r");
}

TEST(Debouncer, PendingChangesAreDroppedWhenStopped) {
    Running run;
    (void)run.watch_tx.send(watch::WatchEvent{{run.dir.path() + "/p.jpg"}});
    run.stop = true;
    run.thread.join();
    ScannerMessage m;
    EXPECT_NE(run.scanner_rx.try_recv(m), RecvStatus::Ok);
}

TEST(Debouncer, EndsWhenTheWatcherChannelCloses) {
    Running run;
    run.watch_tx = watch::WatchSender();
    run.thread.join();  // returns: the test would hang otherwise
    SUCCEED();
}

}  // namespace
}  // namespace kestil::scan
