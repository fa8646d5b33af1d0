// prepare_auto_tag_model through the program's dispatcher with the real worker: a fresh
// data directory gets its environment (Debian's interpreter, no package index) and a
// tiny model copied from a local folder; the status shows the preparation and its end;
// and the start-up check reads the markers it wrote as ready.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "analysis/tags/runtime/auto_tag_runtime.h"
#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/core/lifecycle_services.h"
#include "app/dispatch/dispatcher.h"
#include "app/lifecycle/setup_assets.h"
#include "common/i18n.h"
#include "tests/support/auto_tags/setup_rig.h"

namespace kestil::app {
namespace {

using nlohmann::json;

class PrepareAutoTagModel : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override {
        if (runtime) {
            runtime->signal_shutdown();
            runtime->end_worker_in_place();
            if (auto threads = runtime->take_threads(); threads.ok())
                for (auto& t : *threads) (void)t.join();
        }
        ASSERT_TRUE(i18n::set_locale("ja").ok());
    }

    void register_state() {
        AutoTagRuntimeInputs inputs;
        inputs.paths = tags::auto_tag_layout(rig.dir.file("data"),
                                             std::string(KESTIL_SOURCE_DIR) + "/resources/auto-tags/worker.py");
        inputs.readiness = read_auto_tag_readiness(inputs.paths, kAutoTagMarkerRevision);
        inputs.status_message = i18n::tr("autoTags.modelRequired");
        ServiceRecords records;
        inputs.last_interaction = records.last_interaction;
        records.auto_tags = default_lifecycle_services().make_auto_tags(inputs);
        runtime = records.auto_tags->tag_runtime();
        AppStateInit init;
        init.data_dir = rig.dir.file("data");
        ASSERT_TRUE(services.register_state(std::make_unique<AppState>(std::move(init), std::move(records))));
    }

    json status() { return json::parse(dispatcher.invoke("main", "auto_tag_status", "{}").body); }

    // A preparation through Debian's interpreter, offline, with `source` as the model's source
    // folder (none: no source at all), run to its end; the worker's log.
    std::string prepare_without_a_model(const std::optional<std::string>& source) {
        testing::ScopedEnv python("ORMELA_AUTO_TAG_PYTHON", testing::test_python());
        testing::ScopedEnv device("ORMELA_AUTO_TAG_DEVICE", std::nullopt);
        testing::ScopedEnv no_index("PIP_NO_INDEX", "1");
        testing::ScopedEnv source_dir("ORMELA_AUTO_TAG_MODEL_SOURCE", source);
        testing::ScopedEnv url("ORMELA_AUTO_TAG_MODEL_URL", std::nullopt);
        register_state();
        EXPECT_EQ(dispatcher.invoke("main", "prepare_auto_tag_model", "{}").body, "null");
        EXPECT_TRUE(testing::eventually([&] { return status()["preparing"] == false; }, std::chrono::minutes(3)));
        return runtime->state()->layout.worker_log;
    }

    testing::SetupRig rig;
    AppServices services;
    BlockingPool pool{2};
    Dispatcher dispatcher{build_command_registry().value(), services, pool};
    std::shared_ptr<tags::AutoTagRuntime> runtime;
};

TEST_F(PrepareAutoTagModel, PreparesFromALocalFolderAndIsReadyAfterwards) {
    testing::ModelSourceEnv source(rig.tiny_model());
    testing::ScopedEnv python("ORMELA_AUTO_TAG_PYTHON", testing::test_python());
    testing::ScopedEnv device("ORMELA_AUTO_TAG_DEVICE", std::nullopt);
    testing::ScopedEnv index("PIP_INDEX_URL", std::nullopt);
    testing::ScopedEnv no_index("PIP_NO_INDEX", "1");
    register_state();
    ASSERT_FALSE(status()["ready"]);

    auto reply = dispatcher.invoke("main", "prepare_auto_tag_model", "{}");
    ASSERT_EQ(reply.kind, shell::CommandReply::Kind::Json) << reply.body;
    EXPECT_EQ(reply.body, "null");

    // Follow it as the page does, noting every stage shown.
    std::set<std::string> stages;
    json s = status();
    EXPECT_TRUE(s["preparing"]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (s["preparing"] == true && std::chrono::steady_clock::now() < deadline) {
        if (s["prepare_stage"].is_string()) stages.insert(s["prepare_stage"].get<std::string>());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s = status();
    }
    ASSERT_EQ(s["preparing"], false) << s.dump();
    EXPECT_EQ(s["ready"], true) << s.dump() << "\n"
                                << testing::read_text(runtime->state()->layout.worker_log);
    EXPECT_EQ(s["prepare_stage"], "complete");
    EXPECT_EQ(s["message"], "Model setup is complete and it is ready to use offline");
    EXPECT_EQ(s["device"], "cpu");
    EXPECT_EQ(s["failed"], 0);
    EXPECT_EQ(s["prepare_done"], 0);
    EXPECT_TRUE(s["prepare_total"].is_null());
    // Every stage shown is one the page has a label for.
    const std::set<std::string> known = {"python_venv", "pip_upgrade", "dependencies", "model_files",
                                         "model_download", "model_reconstruct", "smoke_test"};
    for (const auto& stage : stages) EXPECT_TRUE(known.count(stage)) << stage;
    EXPECT_TRUE(stages.count("python_venv"));

    // The start-up check agrees with what the preparation wrote.
    const auto readiness = read_auto_tag_readiness(runtime->state()->layout, kAutoTagMarkerRevision);
    EXPECT_TRUE(readiness.environment_ready);
    EXPECT_TRUE(readiness.model_ready);
    EXPECT_EQ(readiness.device, "cpu");

    // Ready: asking again changes nothing.
    const json before = status();
    const std::size_t threads = runtime->recorded_threads();
    EXPECT_EQ(dispatcher.invoke("main", "prepare_auto_tag_model", "{}").body, "null");
    EXPECT_EQ(status(), before);
    EXPECT_EQ(runtime->recorded_threads(), threads);
}

TEST_F(PrepareAutoTagModel, AFailureShowsInTheStatusNotInTheReply) {
    testing::ScopedEnv python("ORMELA_AUTO_TAG_PYTHON", rig.dir.file("no-python-here"));
    register_state();
    EXPECT_EQ(dispatcher.invoke("main", "prepare_auto_tag_model", "{}").body, "null");
    ASSERT_TRUE(testing::eventually([&] { return status()["preparing"] == false; }));
    const json s = status();
    EXPECT_EQ(s["ready"], false);
    EXPECT_EQ(s["failed"], 1);
    EXPECT_EQ(s["prepare_stage"], "failed");
    EXPECT_EQ(s["message"],
              "Python was not found. Install Python 3.10–3.14 and try again (3.12 has been verified). You can also "
              "set ORMELA_AUTO_TAG_PYTHON to the executable path");
}

// With no model and no source configured, the status says so, how to give one, and which
// log holds the worker's words; and it follows a change of language.
TEST_F(PrepareAutoTagModel, AMissingModelSourceIsNamedWithItsLog) {
    const std::string log = prepare_without_a_model(std::nullopt);
    json s = status();
    EXPECT_EQ(s["prepare_stage"], "failed");
    EXPECT_EQ(s["message"],
              "No model is installed and no source for it is set. Set ORMELA_AUTO_TAG_MODEL_SOURCE to a folder holding "
              "model.safetensors, or ORMELA_AUTO_TAG_MODEL_URL with ORMELA_AUTO_TAG_MODEL_SHA256 and "
              "ORMELA_AUTO_TAG_MODEL_SIZE, start Kestil again and prepare the model again\nDetails are in the log: " +
                  log)
        << testing::read_text(log);
    EXPECT_NE(testing::read_text(log).find("model_source_missing"), std::string::npos);

    ASSERT_TRUE(i18n::set_locale("ja").ok());
    s = status();
    EXPECT_EQ(s["message"], i18n::translate("ja", "autoTags.modelSourceMissing") + "\n" +
                                i18n::translate("ja", "autoTags.seeLog", {{"path", log}}));
}

// A source folder that lacks the weights file is named as such, not taken for no source at all.
TEST_F(PrepareAutoTagModel, ASourceFolderWithoutTheWeightsIsNamed) {
    testing::TempDir empty;
    const std::string log = prepare_without_a_model(empty.path());
    json s = status();
    EXPECT_EQ(s["prepare_stage"], "failed");
    EXPECT_EQ(s["message"], "The folder " + empty.path() +
                                " set in ORMELA_AUTO_TAG_MODEL_SOURCE does not hold model.safetensors. Put the file "
                                "in it, or set the folder that holds it, start Kestil again and prepare the model "
                                "again\nDetails are in the log: " + log)
        << testing::read_text(log);
}

TEST_F(PrepareAutoTagModel, RefusedOnceTheShutdownBegan) {
    register_state();
    services.state()->auto_tags->signal_shutdown();
    auto reply = dispatcher.invoke("main", "prepare_auto_tag_model", "{}");
    EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Error);
    EXPECT_EQ(reply.body, "Automatic tagging setup or processing failed. Check the log and try again");
}

}  // namespace
}  // namespace kestil::app
