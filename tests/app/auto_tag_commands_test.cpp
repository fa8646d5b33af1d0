// auto_tag_status through the program's dispatcher, over the runtime the set-up creates.
#include <gtest/gtest.h>

#include "analysis/tags/runtime/auto_tag_runtime.h"
#include "analysis/tags/runtime/interaction_pause.h"
#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/core/lifecycle_services.h"
#include "app/dispatch/dispatcher.h"
#include "app/services/auto_tag_runtime_live.h"
#include "common/i18n.h"
#include "tests/support/temp_dir.h"

namespace kestil::app {
namespace {

// Each test gets its own temporary directory and an AppServices with no state, and registers the
// state itself, so a test can also call the command before any state exists. The expected messages
// are English, so SetUp selects that locale. It lives outside the fixture, so TearDown sets it
// back to Japanese for later tests.
class AutoTagStatusCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { ASSERT_TRUE(i18n::set_locale("ja").ok()); }

    // Registers an application state whose auto-tag runtime is the one this build makes.
    std::shared_ptr<tags::AutoTagRuntime> register_state(const AutoTagReadiness& readiness, std::string message) {
        AutoTagRuntimeInputs inputs;
        inputs.paths = tags::auto_tag_layout(dir.path(), dir.file("resources/auto-tags/worker.py"));
        inputs.readiness = readiness;
        inputs.status_message = std::move(message);
        ServiceRecords records;
        // The runtime and the records must hold the same interaction mark. With separate ones,
        // notify_library_interaction would set a mark the runtime never looks at.
        inputs.last_interaction = records.last_interaction;  // as the set-up shares it
        records.auto_tags = default_lifecycle_services().make_auto_tags(inputs);
        AppStateInit init;
        init.data_dir = dir.path();
        // Taken before the records are moved into the state, because the moved-from pointer can no
        // longer be relied on.
        auto runtime = records.auto_tags->tag_runtime();
        EXPECT_TRUE(services.register_state(std::make_unique<AppState>(std::move(init), std::move(records))));
        return runtime;
    }
    shell::CommandReply status() { return dispatcher.invoke("main", "auto_tag_status", "{}"); }

    testing::TempDir dir;
    AppServices services;
    BlockingPool pool{2};
    // Built from services and pool, so it is declared after both and destroyed before them.
    Dispatcher dispatcher{build_command_registry().value(), services, pool};
};

TEST_F(AutoTagStatusCommand, AFreshInstallationIsNotReady) {
    EXPECT_EQ(status().body, "application state is not ready yet for command `auto_tag_status`");
    ASSERT_TRUE(register_state({}, i18n::tr("autoTags.modelRequired")));
    auto reply = status();
    EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Json);
    // The body is compared as text, which fixes the key order and shows that absent values are
    // written as null, not left out.
    EXPECT_EQ(reply.body,
              R"({"ready":false,"preparing":false,"running":false,"queued":false,"done":0,"total":0,"failed":0,)"
              R"("skipped":0,"not_image":0,"current_file":null,"message":"Prepare the automatic tagging model",)"
              R"("device":null,"prepare_stage":null,"prepare_done":0,"prepare_total":null,"prepare_unit":null})");
}

TEST_F(AutoTagStatusCommand, RepliesTheRuntimesRecordAndItsFallback) {
    auto runtime = register_state({true, true, "cpu"}, i18n::tr("autoTags.modelReady"));
    ASSERT_TRUE(runtime);
    EXPECT_EQ(nlohmann::json::parse(status().body)["ready"], true);
    EXPECT_EQ(nlohmann::json::parse(status().body)["device"], "cpu");
    {
        // The guard ends with this block. If it were still held, the status call below could not
        // take the same lock.
        auto s = runtime->state()->status.lock();
        s->running = true;
        s->total = 12;
        s->done = 5;
        s->current_file = "/photos/a.jpg";
    }
    auto reply = nlohmann::json::parse(status().body);
    EXPECT_EQ(reply["running"], true);
    EXPECT_EQ(reply["done"], 5);
    EXPECT_EQ(reply["current_file"], "/photos/a.jpg");
    // The block above left the message alone, so the text given at registration is still there
    // beside the new progress.
    EXPECT_EQ(reply["message"], "The prepared model is ready to use");

    // A poisoned status lock must not fail the command: it replies a normal JSON record with
    // default values, so done is 0 here and not the 5 stored above.
    runtime->state()->status.poison();
    auto fallback = status();
    EXPECT_EQ(fallback.kind, shell::CommandReply::Kind::Json);
    auto f = nlohmann::json::parse(fallback.body);
    EXPECT_EQ(f["ready"], false);
    EXPECT_EQ(f["running"], false);
    EXPECT_EQ(f["done"], 0);
    EXPECT_EQ(f["message"], "Could not get automatic tagging status");
}

TEST_F(AutoTagStatusCommand, TheLibraryInteractionCommandHoldsTheRuntimesWork) {
    auto runtime = register_state({}, "m");
    EXPECT_FALSE(runtime->state()->last_interaction->lock()->has_value());
    EXPECT_EQ(dispatcher.invoke("main", "notify_library_interaction", "{}").body, "null");
    // The clock starts after the notification, so only what is left of the pause is measured. The
    // bound is a lower one, so a slow machine cannot break it.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(tags::wait_for_interaction_pause(*runtime->state()));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}

TEST_F(AutoTagStatusCommand, TheShutdownStageStopsTheRuntime) {
    auto runtime = register_state({}, "m");
    AutoTagRuntime& lifecycle_view = *services.state()->auto_tags;
    lifecycle_view.signal_shutdown();
    EXPECT_TRUE(runtime->state()->shutting_down.load());
    EXPECT_TRUE(runtime->state()->stop_requested.load());
    lifecycle_view.kill_worker_process();
    auto threads = lifecycle_view.take_worker_threads();
    ASSERT_TRUE(threads.ok());
    // No work was started, so there is nothing to join, and the wait below has to return at once
    // instead of hanging the test.
    EXPECT_TRUE(threads->empty());
    lifecycle_view.wait_searches_idle();
}

}  // namespace
}  // namespace kestil::app
