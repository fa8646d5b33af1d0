// The fast-index commands through the program's dispatcher: switching on with this program's
// real helper (launched directly, as root may), the scans that follow, the preference, the event,
// a start that fails, a second request while one runs, the shutdown, and the volume test.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/core/app_state.h"
#include "app/dispatch/dispatcher.h"
#include "app/fast_index/helper_starter.h"
#include "app/options/options_store.h"
#include "common/i18n.h"
#include "tests/app/fakes.h"
#include "tests/support/ntfs_mount.h"
#include "tests/support/temp_dir.h"

namespace kestil::app {
namespace {

using namespace std::chrono_literals;
using roots::RootPolicy;
using roots::RootSetting;
using Sent = std::vector<std::pair<std::string, std::string>>;

// Replies and event payloads are compared with these as whole strings, so the order of the keys
// and the spelling of null count too.
constexpr const char* kOff = R"({"available":true,"enabled":false,"enabling":false,"message":null})";
constexpr const char* kOn = R"({"available":true,"enabled":true,"enabling":false,"message":null})";

class FastIndexCommands : public ::testing::Test {
protected:
    // The state is not registered here, because the tests differ in how a helper is started. Each
    // test has to run register_state() before its first command.
    void SetUp() override {
        ASSERT_TRUE(i18n::set_locale("en").ok());
        services.events().attach(&sink);
    }
    void TearDown() override {
        services.events().detach();
        ASSERT_TRUE(i18n::set_locale("ja").ok());
    }

    // The application state, with `starter` as the way helpers are started.
    void register_state(FastIndexSessionStarter starter) {
        ServiceRecords records;
        records.fast_index->start_session = std::move(starter);
        // The sending end goes into the state and the receiving end stays with the fixture, so
        // scans pile up for queued() to read and no scanner works them off.
        auto [tx, rx] = scan::make_scanner_channel();
        *records.scanner_sender->lock() = std::move(tx);
        scanner = std::make_unique<scan::ScannerReceiver>(std::move(rx));
        // Kept before `records` is moved away, so tests can look at the session and the generation
        // directly.
        fast_index = records.fast_index;
        AppStateInit init;
        init.data_dir = dir.path();
        init.load_roots = [this](const DataPaths&) -> Result<std::vector<RootSetting>> { return roots; };
        ASSERT_TRUE(services.register_state(std::make_unique<AppState>(std::move(init), std::move(records))));
    }
    FastIndexSessionStarter real_helper() { return helper_session_starter({KESTIL_EXECUTABLE, dir.path(), {}, {}}); }

    shell::CommandReply call(std::string_view command, std::string_view args = "{}") {
        return dispatcher.invoke("main", command, args);
    }
    // The scans queued so far, as "policy path".
    std::vector<std::string> queued() {
        // Empties the channel, so a second call reports just what was queued since the first.
        // Messages other than ScanRoot are dropped.
        std::vector<std::string> out;
        scan::ScannerMessage m = scan::Stop{};
        while (scanner->try_recv(m) == RecvStatus::Ok) {
            if (auto* s = std::get_if<scan::ScanRoot>(&m))
                out.push_back(std::string(s->policy == RootPolicy::Once ? "once " : "always ") + s->path);
        }
        return out;
    }
    bool preferred_in_memory() { return services.state()->options.live.lock()->fast_index_preferred; }
    // Loaded afresh from the options database, so it shows what was saved and not what the running
    // state holds.
    bool preferred_on_disk() { return load_app_options(options_db_path(dir.path()))->fast_index_preferred; }

    testing::TempDir dir;
    testing::RecordingEvents sink;
    AppServices services;
    BlockingPool pool{4};
    Dispatcher dispatcher{build_command_registry().value(), services, pool};
    std::unique_ptr<scan::ScannerReceiver> scanner;
    std::shared_ptr<FastIndexState> fast_index;
    std::vector<RootSetting> roots{{"/r/a", RootPolicy::Always}, {"/r/b", RootPolicy::Once}, {"/r/c", RootPolicy::Excluded}};
};

TEST_F(FastIndexCommands, OnQueuesEveryRootOffEndsTheHelper) {
    register_state(real_helper());
    EXPECT_EQ(call("fast_index_status").body, kOff);

    auto on = call("set_fast_index_enabled", R"({"enabled":true})");
    ASSERT_EQ(on.kind, shell::CommandReply::Kind::Json) << on.body;
    EXPECT_EQ(on.body, kOn);
    EXPECT_EQ(sink.sent(), (Sent{{"fast-index-changed", kOn}}));
    EXPECT_EQ(queued(), (std::vector<std::string>{"always /r/a", "once /r/b"}));
    EXPECT_TRUE(preferred_in_memory());
    EXPECT_TRUE(preferred_on_disk());
    EXPECT_EQ(call("fast_index_status").body, kOn);

    // On again: the same helper, scans only when not deferred.
    const auto generation = fast_index->generation.load();
    // This copy keeps the session alive after the state lets go of it, so the helper can still be
    // asked whether it lives once it has been switched off.
    SharedFastIndexSession session = *fast_index->session.lock();
    EXPECT_EQ(call("set_fast_index_enabled", R"({"enabled":true,"deferScan":true})").body, kOn);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(call("set_fast_index_enabled", R"({"enabled":true,"deferScan":null})").body, kOn);
    // Nothing in this test performs the scans, so the first one for /r/b is never finished and it
    // is not queued again.
    EXPECT_EQ(queued(), (std::vector<std::string>{"always /r/a"})) << "the once root's scan is still pending";
    EXPECT_EQ(fast_index->generation.load(), generation);
    EXPECT_EQ(*fast_index->session.lock(), session);
    ASSERT_TRUE(session->lock()->get()->helper_live());

    EXPECT_EQ(call("set_fast_index_enabled", R"({"enabled":false})").body, kOff);
    EXPECT_FALSE(session->lock()->get()->helper_live()) << "the helper was ended";
    EXPECT_FALSE(*fast_index->session.lock());
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(preferred_in_memory());
    EXPECT_FALSE(preferred_on_disk());
    EXPECT_EQ(sink.sent().back(), (std::pair<std::string, std::string>{"fast-index-changed", kOff}));
    // Switching off moves the generation on, while the repeated switch-on above left it as it was.
    EXPECT_GT(fast_index->generation.load(), generation);
}

TEST_F(FastIndexCommands, AStartThatFailsFallsBackToTheAlwaysRoots) {
    register_state([]() -> Result<std::unique_ptr<FastIndexSession>> {
        // The starter's own text becomes the end of the message in the reply and the event.
        return err(i18n::tr("fastIndex.elevationFailed"));
    });
    const std::string text =
        "Could not start fast indexing. Using a regular scan: Could not complete the administrator permission check.";
    const std::string status =
        R"({"available":true,"enabled":false,"enabling":false,"message":")" + text + R"("})";
    auto reply = call("set_fast_index_enabled", R"({"enabled":true})");
    EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Error);
    EXPECT_EQ(reply.body, text);
    EXPECT_EQ(sink.sent(), (Sent{{"fast-index-changed", status}}));
    // The fallback queues the always root but not the once root, unlike a successful start, which
    // queues both.
    EXPECT_EQ(queued(), (std::vector<std::string>{"always /r/a"}));
    EXPECT_FALSE(preferred_in_memory());
    EXPECT_EQ(call("fast_index_status").body, status);

    // With deferScan the failure reads the same, but not even the fallback scan is queued.
    EXPECT_EQ(call("set_fast_index_enabled", R"({"enabled":true,"deferScan":true})").body, text);
    EXPECT_TRUE(queued().empty());
}

TEST_F(FastIndexCommands, ASecondRequestWhileOneRunsChangesNothing) {
    // Two promises fix the order: `entered` tells that the first request is inside the starter,
    // and `release` keeps it there while the second is made. The starter captures them by
    // reference, and first.get() waits for the request before they go out of scope.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    register_state([&]() -> Result<std::unique_ptr<FastIndexSession>> {
        // A promise takes one value, so a starter called twice would throw here.
        entered.set_value();
        released.wait();
        return err("declined");
    });
    auto first = std::async(std::launch::async, [&] { return call("set_fast_index_enabled", R"({"enabled":true})"); });
    entered.get_future().wait();
    // Status answers while the starter is blocked, so it does not wait for the request in
    // progress.
    EXPECT_EQ(call("fast_index_status").body, R"({"available":true,"enabled":false,"enabling":true,"message":null})");
    auto second = call("set_fast_index_enabled", R"({"enabled":false})");
    EXPECT_EQ(second.body, "Fast indexing is being prepared.");
    EXPECT_TRUE(sink.sent().empty()) << "the refused request says nothing";
    // Must come before first.get(), or both sides would wait for ever.
    release.set_value();
    EXPECT_EQ(first.get().body, "Could not start fast indexing. Using a regular scan: declined");
    EXPECT_EQ(sink.sent().size(), 1u);
}

TEST_F(FastIndexCommands, RefusedOnceTheShutdownHasBegun) {
    register_state(real_helper());
    services.state()->accepting_work->store(false);
    EXPECT_EQ(call("set_fast_index_enabled", R"({"enabled":true})").body, "The app is preparing to close.");
    // The two signs of a shutdown are tried one at a time: the first flag is put back so that the
    // refusal below comes from the second.
    services.state()->accepting_work->store(true);
    mark_fast_index_shutting_down(*fast_index);
    EXPECT_EQ(call("set_fast_index_enabled", R"({"enabled":true})").body, "The app is preparing to close.");
    EXPECT_TRUE(sink.sent().empty());
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(*fast_index->session.lock());
    // Arguments are checked before the shutdown is, so a missing key gets its own error even now.
    EXPECT_EQ(call("set_fast_index_enabled", "{}").body,
              "invalid args `enabled` for command `set_fast_index_enabled`: command set_fast_index_enabled missing "
              "required key enabled");
}

TEST_F(FastIndexCommands, SupportedOnlyForAReadableNtfsVolume) {
    // A path that does not exist gives false, not an error.
    EXPECT_EQ(call("fast_index_supported", R"({"path":"/nonexistent/folder"})").body, "false");
    EXPECT_EQ(call("fast_index_supported", R"({"path":")" + dir.path() + R"("})").body, "false");
    testing::NtfsMount mount(dir.file("v.img"), dir.file("mnt"), {{"/Photos/a.jpg", "a"}});
    if (!mount.ok()) GTEST_SKIP() << "this machine cannot mount with ntfs-3g";
    // A folder inside the volume is asked about, not its mount point.
    EXPECT_EQ(call("fast_index_supported", R"({"path":")" + mount.path() + R"(/Photos"})").body, "true");
}

}  // namespace
}  // namespace kestil::app
