// The rating, star, tag and rotation commands through the dispatcher: their replies, the media
// write gate that serialises them in asking order, the refusal once the shutdown has begun, and
// that they send no event.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/core/media_write_gate.h"
#include "app/dispatch/dispatcher.h"
#include "common/i18n.h"
#include "tests/app/fakes.h"
#include "tests/support/media_library.h"
#include "userdata/sidecar/format.h"

namespace kestil::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = shell::CommandReply::Kind;

// Waits (without a deadline of its own; the test runner's limit applies) until `n` askers queue.
void wait_for_waiters(const MediaWriteGate& gate, std::uint64_t n) {
    while (gate.waiting() < n) std::this_thread::yield();
}

// Runs the commands on a real library with two media rows in separate folders, so a sidecar
// failure in one folder can be told from success in the other.
class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(i18n::set_locale("en").ok());
        AppStateInit init;
        init.data_dir = lib.dir().path();
        ASSERT_TRUE(services.register_state(std::make_unique<AppState>(std::move(init))));
        services.events().attach(&events);
        fs::create_directories(lib.dir().file("one"));
        fs::create_directories(lib.dir().file("two"));
        a = lib.add_media(lib.dir().file("one/a.jpg"), 0);
        b = lib.add_media(lib.dir().file("two/b.jpg"), 0);
    }
    void TearDown() override {
        services.events().detach();
        (void)i18n::set_locale("ja");
    }

    // The arguments are turned into text and pass through the dispatcher, so its argument checks
    // run as well as the command itself.
    shell::CommandReply call(std::string_view name, const json& args) {
        return dispatcher.invoke("main", name, args.dump());
    }
    // The column is pasted into the query as an expression, so a subquery works too; the tag case
    // below counts rows that way. Each read opens a new connection and so sees what has been
    // committed.
    std::int64_t media_int(std::int64_t id, const std::string& col) {
        auto conn = db::open_library_db(lib.paths().library_db);
        return conn->query_int("SELECT " + col + " FROM media WHERE id = " + std::to_string(id)).value();
    }
    AppState& state() { return *services.state(); }

    kestil::testing::MediaLibrary lib;
    kestil::testing::RecordingEvents events;
    AppServices services;
    BlockingPool pool{8};
    // Built from the services and the pool, so it is declared after both and destroyed before
    // them.
    Dispatcher dispatcher{build_command_registry().value(), services, pool};
    std::int64_t a = 0, b = 0;
};

TEST_F(Commands, EachWriteAnswersTheFoldersWhoseSidecarFailedAndSendsNoEvent) {
    // A folder holding a directory where its sidecar belongs cannot be rewritten.
    fs::create_directory(lib.dir().file("two/" + std::string(sidecar::kSidecarFileName)));
    const json failed = json::array({lib.dir().file("two")});
    // The cases run in order on the same two rows, each starting from what the last one left.
    // Removing the star takes the rating from 4 to 0, setting it again gives 1, and a turn of -90
    // from 0 is stored as 270. The tag case counts 2, one row for each media file.
    struct Case {
        std::string command;
        json args;
        std::string column;
        std::int64_t value;
    } cases[] = {
        {"set_rating", {{"ids", {a, b}}, {"rating", 4}}, "rating", 4},
        {"set_star", {{"ids", {a, b}}, {"star", false}}, "rating", 0},
        {"set_star", {{"ids", {a, b}}, {"star", true}}, "rating", 1},
        {"rotate", {{"ids", {a, b}}, {"delta", -90}}, "rotate", 270},
        {"edit_tag", {{"ids", {a, b}}, {"tag", " trip "}, {"add", true}}, "(SELECT COUNT(*) FROM tag)", 2},
    };
    for (const auto& c : cases) {
        auto reply = call(c.command, c.args);
        ASSERT_EQ(reply.kind, Kind::Json) << c.command << ": " << reply.body;
        // Only the second folder is reported, yet both rows hold the new value: a sidecar that
        // cannot be written does not undo the database change.
        EXPECT_EQ(json::parse(reply.body), failed) << c.command;
        EXPECT_EQ(media_int(a, c.column), c.value) << c.command;
        EXPECT_EQ(media_int(b, c.column), c.value) << c.command;
    }
    EXPECT_TRUE(events.sent().empty());
    // An empty id list is no error and reports no failed folder.
    auto none = call("set_rating", {{"ids", json::array()}, {"rating", 2}});
    EXPECT_EQ(none.body, "[]");
}

TEST_F(Commands, ValueErrorsComeFromTheWriters) {
    // 6 and 255 fit an 8-bit argument, so they get as far as the writer, which knows the range 0
    // to 5. The tag consists of an ideographic space and a plain one, and nothing is left after
    // trimming.
    struct Case {
        std::string command;
        json args;
        std::string error;
    } cases[] = {
        {"set_rating", {{"ids", {a}}, {"rating", 6}}, "rating must be between 0 and 5"},
        {"set_rating", {{"ids", {a}}, {"rating", 255}}, "rating must be between 0 and 5"},
        {"edit_tag", {{"ids", {a}}, {"tag", "\u3000 "}, {"add", true}}, "empty tag"},
    };
    for (const auto& c : cases) {
        auto reply = call(c.command, c.args);
        EXPECT_EQ(reply.kind, Kind::Error) << c.command;
        EXPECT_EQ(reply.body, c.error);
    }
    // 256 does not fit 8 bits and is refused while the arguments are read. Searching from position
    // 0 tests the start of the message only.
    EXPECT_EQ(call("set_rating", {{"ids", {a}}, {"rating", 256}}).body.rfind("invalid args `rating`", 0), 0u);
    EXPECT_EQ(media_int(a, "rating"), 0);
}

TEST_F(Commands, AWriteWaitsForTheGateAndRunsWhenItIsGivenBack) {
    auto held = state().media_write_gate->acquire();
    // The call blocks until the gate is free, so it needs a thread of its own.
    auto pending = std::async(std::launch::async, [&] { return call("set_star", {{"ids", {a}}, {"star", true}}); });
    wait_for_waiters(*state().media_write_gate, 1);
    // This check must not be a fatal one: leaving the test here would destroy the future first,
    // and its destructor waits for a write that the held gate still blocks.
    EXPECT_EQ(media_int(a, "star"), 0);  // queued behind the holder, nothing written yet
    // The gate has to be given back before the result is asked for, or both sides would wait for
    // each other.
    held.release();
    auto reply = pending.get();
    ASSERT_EQ(reply.kind, Kind::Json) << reply.body;
    EXPECT_EQ(media_int(a, "star"), 1);
    EXPECT_EQ(state().media_write_gate->waiting(), 0u);
}

TEST_F(Commands, OnceTheShutdownBeganWritesAreRefusedWithoutWaitingForTheGate) {
    // The gate stays held for the whole test. A command that queued for it would hang here, so
    // getting a reply at all shows that the shutdown check comes first.
    auto held = state().media_write_gate->acquire();
    state().accepting_work->store(false);
    for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
             {"set_rating", {{"ids", {a}}, {"rating", 3}}},
             {"set_star", {{"ids", {a}}, {"star", true}}},
             {"edit_tag", {{"ids", {a}}, {"tag", "x"}, {"add", true}}},
             {"rotate", {{"ids", {a}}, {"delta", 90}}},
         }) {
        auto reply = call(name, args);
        EXPECT_EQ(reply.kind, Kind::Error) << name;
        EXPECT_EQ(reply.body, "The app is preparing to close.") << name;
    }
    EXPECT_EQ(media_int(a, "rating"), 0);
}

TEST(MediaWriteGate, AskersGetItOneAtATimeInAskingOrder) {
    MediaWriteGate gate;
    // Holding the gate from the start makes all six askers queue up.
    auto first = gate.acquire();
    std::vector<int> order;
    std::mutex order_mutex;
    int inside = 0, most_inside = 0;
    std::vector<std::thread> askers;
    for (int i = 0; i < 6; ++i) {
        // The index is captured by value because the loop variable moves on while the thread runs.
        askers.emplace_back([&, i] {
            auto guard = gate.acquire();
            std::lock_guard lock(order_mutex);
            most_inside = std::max(most_inside, ++inside);
            order.push_back(i);
            --inside;
        });
        // The next thread starts only when this one is in the queue. Without the wait, the
        // scheduler would decide the order and the check for 0 to 5 would mean nothing.
        wait_for_waiters(gate, static_cast<std::uint64_t>(i) + 1);  // asker i has taken its place
    }
    EXPECT_TRUE(order.empty());
    first.release();
    for (auto& t : askers) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(most_inside, 1);

    // A guard that moves to another thread is given back there; a moved-from guard gives nothing.
    auto moved = gate.acquire();
    // The lambda must be mutable because release changes the guard it holds.
    std::thread([g = std::move(moved)]() mutable { g.release(); }).join();
    EXPECT_FALSE(moved.held());
    // This would wait for good if the release on the other thread had not freed the gate.
    auto again = gate.acquire();
    EXPECT_TRUE(again.held());
}

TEST(MediaWriteGate, ConcurrentWritersNeverOverlap) {
    MediaWriteGate gate;
    std::atomic<int> inside{0}, overlaps{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                auto guard = gate.acquire();
                // fetch_add returns the count before the addition, so anything but 0 means another
                // thread is inside at this moment.
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                // Yielding while inside gives the other threads a chance to run and show an
                // overlap.
                std::this_thread::yield();
                // The count drops before the guard goes out of scope at the end of the round. The
                // other way round, the next holder could still see 1 and report an overlap that
                // did not happen.
                inside.fetch_sub(1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(gate.waiting(), 0u);
}

}  // namespace
}  // namespace kestil::app
