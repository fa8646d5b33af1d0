// The `export` command through the dispatcher: its reply pair, its "export-progress" events in
// order, the media write gate held only while the rows are read, the refusal once the shutdown
// has begun, and the argument checks that stop it before anything runs.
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
#include "tests/support/fixture_tools.h"
#include "tests/support/media_library.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"

namespace kestil::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = shell::CommandReply::Kind;

// Records every event and whether anyone held or waited for the media write gate as it was sent.
class GateWatchingEvents final : public shell::EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        sent_.emplace_back(std::string(event), std::move(payload));
        // Once set, the flag stays set, so a single event sent while the gate was in use is enough
        // to show at the end. Before watch() has been called, events are recorded without this
        // check.
        if (gate_ && gate_->queued() != 0) gate_busy_at_event_ = true;
    }
    void watch(const MediaWriteGate* gate) { gate_ = gate; }
    std::vector<std::pair<std::string, std::string>> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    bool gate_busy_at_event() {
        std::lock_guard lock(mutex_);
        return gate_busy_at_event_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> sent_;
    const MediaWriteGate* gate_ = nullptr;
    bool gate_busy_at_event_ = false;
};

class ExportCommand : public ::testing::Test {
protected:
    // The replies are compared with English text, so the locale is pinned first. The state has to
    // be registered before events.watch(), because the gate belongs to it.
    void SetUp() override {
        ASSERT_TRUE(i18n::set_locale("en").ok());
        AppStateInit init;
        init.data_dir = lib.dir().path();
        ASSERT_TRUE(services.register_state(std::make_unique<AppState>(std::move(init))));
        services.events().attach(&events);
        events.watch(state().media_write_gate.get());
        // Neither fs::copy_file nor convert makes missing parent folders, so photo() and clip()
        // need this one.
        fs::create_directories(lib.dir().file("photos"));
    }
    void TearDown() override {
        services.events().detach();
        (void)i18n::set_locale("ja");
    }

    // Paints a real 48x32 image and registers it, returning its media id. The check is an EXPECT
    // because the ASSERT macros cannot be used in a function that returns a value.
    std::int64_t photo(const std::string& name) {
        const std::string path = lib.dir().file("photos/" + name);
        EXPECT_TRUE(testing::run_tool({"convert", "-size", "48x32", "gradient:red-blue", path}));
        return lib.add_media(path, 0);
    }
    std::int64_t clip(const std::string& name) {
        const std::string path = lib.dir().file("photos/" + name);
        fs::copy_file(testing::clip(testing::Clip::RampMp4), path);
        return lib.add_media(path, 1);
    }
    // A valid request for the tests to alter. It leaves out photoMetadata, which a test adds when
    // it needs it.
    json args(const std::vector<std::int64_t>& ids) const {
        return {{"ids", ids}, {"dir", out.path()}, {"max", 0}, {"quality", 85}};
    }
    shell::CommandReply call(const json& a) { return dispatcher.invoke("main", "export", a.dump()); }
    AppState& state() { return *services.state(); }
    std::size_t files_written() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()));
    }

    // Members are destroyed from the last to the first: the dispatcher goes before the pool and
    // services it was built with, and the services go before the event sink and the temporary
    // folders.
    testing::MediaLibrary lib;
    testing::TempDir out;
    GateWatchingEvents events;
    AppServices services;
    BlockingPool pool{8};
    Dispatcher dispatcher{build_command_registry().value(), services, pool};
};

TEST_F(ExportCommand, ExportsPhotosAndClipsAndAnswersThePairWithEachFailure) {
    const auto a = photo("a.jpg");
    const auto gone = lib.add_media(lib.dir().file("photos/gone.png"), 0);
    const auto c = clip("c.mp4");
    // Two ids work and two fail for different reasons: 31337 has no row, and gone.png has a row
    // but no file.
    auto reply = call(args({a, 31337, gone, c}));
    ASSERT_EQ(reply.kind, Kind::Json) << reply.body;
    const json answer = json::parse(reply.body);
    ASSERT_TRUE(answer.is_array());
    ASSERT_EQ(answer.size(), 2u);
    // The reply is a pair, the number of files exported and the list of failure texts: here 2 and
    // two texts.
    EXPECT_EQ(answer[0], 2);
    ASSERT_EQ(answer[1].size(), 2u);
    EXPECT_EQ(answer[1][0], "ID 31337: Not found in the library.");
    // rfind with position 0 is a prefix test; the rest of the text, the reason, is left open.
    EXPECT_EQ(answer[1][1].get<std::string>().rfind("gone.png: ", 0), 0u) << answer[1][1];
    EXPECT_TRUE(fs::exists(out.file("a.jpg")));
    EXPECT_TRUE(fs::exists(out.file("c.mp4")));
    EXPECT_EQ(files_written(), 2u);

    const auto sent = events.sent();
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].first, "export-progress");
        const json p = json::parse(sent[i].second);
        // Checked on the raw text, since nlohmann::json sorts the keys of a parsed object.
        EXPECT_EQ(sent[i].second.rfind("{\"done\":", 0), 0u) << sent[i].second;  // keys in order
        EXPECT_EQ(p.at("done"), i + 1);
        EXPECT_EQ(p.at("total"), 4);
    }
    // The first event already carries a failure although a.jpg, the first id asked for, exports
    // well, so events need not follow the order of the ids.
    EXPECT_EQ(sent.front().second, "{\"done\":1,\"total\":4,\"failed\":1}");
    EXPECT_EQ(json::parse(sent.back().second).at("failed"), 2);
    // Rendering and writing ran without the gate.
    EXPECT_FALSE(events.gate_busy_at_event());
    EXPECT_EQ(state().media_write_gate->queued(), 0u);
}

TEST_F(ExportCommand, WaitsForAChangeInFlightBeforeReadingItsRows) {
    const auto a = photo("a.jpg");
    auto held = state().media_write_gate->acquire();
    // std::launch::async forces a second thread. A deferred call would not start until get(), and
    // the loop below would spin for ever.
    auto pending = std::async(std::launch::async, [&] { return call(args({a})); });
    while (state().media_write_gate->waiting() < 1) std::this_thread::yield();
    EXPECT_EQ(files_written(), 0u);
    // Has to come before pending.get(), which would otherwise wait for a command that is itself
    // waiting for the gate.
    held.release();
    auto reply = pending.get();
    ASSERT_EQ(reply.kind, Kind::Json) << reply.body;
    EXPECT_EQ(reply.body, "[1,[]]");
}

TEST_F(ExportCommand, RefusesOnceTheShutdownHasBegun) {
    const auto a = photo("a.jpg");
    auto held = state().media_write_gate->acquire();  // a refusal never waits for the gate
    state().accepting_work->store(false);
    // Runs on the thread that holds the gate, so a command that tried to acquire it here would
    // hang the test instead of returning.
    auto reply = call(args({a}));
    EXPECT_EQ(reply.kind, Kind::Error);
    EXPECT_EQ(reply.body, "The app is preparing to close.");
    EXPECT_EQ(files_written(), 0u);
    EXPECT_TRUE(events.sent().empty());
}

TEST_F(ExportCommand, AMissingFolderIsMadeWithItsParents) {
    const auto a = photo("a.jpg");
    json a_args = args({a});
    a_args["dir"] = out.file("new/inner");
    auto reply = call(a_args);
    ASSERT_EQ(reply.kind, Kind::Json) << reply.body;
    EXPECT_EQ(json::parse(reply.body), json::parse(R"([1, []])"));
    EXPECT_TRUE(fs::exists(out.file("new/inner/a.jpg")));
}

TEST_F(ExportCommand, ABadFolderOrArgumentFailsTheCommandWithoutEventsOrFiles) {
    const auto a = photo("a.jpg");
    testing::TempDir elsewhere;
    std::ofstream(elsewhere.file("plain-file")) << "not a folder";
    struct Case {
        json patch;
        std::string starts_with;
    } cases[] = {
        {{{"dir", "relative"}}, "The export folder must be an absolute path: relative"},
        {{{"dir", elsewhere.file("plain-file/out")}},
         "Part of the export folder's path is not a folder: " + elsewhere.file("plain-file")},
        {{{"max", -1}}, "invalid args `max` for command `export`"},
        {{{"quality", 2147483648LL}}, "invalid args `quality` for command `export`"},
        {{{"photoMetadata", "all"}}, "invalid args `photoMetadata` for command `export`"},
        {{{"ids", json::array({"1"})}}, "invalid args `ids` for command `export`"},
        {{{"dir", nullptr}}, "invalid args `dir` for command `export`"},
    };
    for (const auto& c : cases) {
        // Each case starts from a valid request and overwrites or adds the keys in its patch. For
        // example, 2147483648 is one more than a signed 32-bit integer holds. Id 999 is not in the
        // library, so a run that got past the checks would have a failure to report.
        json a_args = args({a, 999});
        a_args.update(c.patch);
        auto reply = call(a_args);
        EXPECT_EQ(reply.kind, Kind::Error) << c.patch;
        EXPECT_EQ(reply.body.rfind(c.starts_with, 0), 0u) << reply.body;
    }
    EXPECT_EQ(files_written(), 0u);
    EXPECT_TRUE(events.sent().empty());
}

TEST_F(ExportCommand, AMissingOrNullMetadataModeKeepsTheMetadata) {
    const auto a = photo("a.jpg");
    // The camera make serves as a marker to search for. The option -overwrite_original stops
    // exiftool from leaving a backup copy beside the photo.
    ASSERT_TRUE(testing::run_tool({"exiftool", "-q", "-overwrite_original", "-Make=KestilTestCam",
                                   lib.dir().file("photos/a.jpg")}));
    json with_null = args({a});
    with_null["photoMetadata"] = nullptr;
    json none = args({a});
    none["photoMetadata"] = "none";
    // The order matters: the same photo goes to the same folder three times, and the names a.jpg,
    // a-1.jpg and a-2.jpg tell which call wrote which file.
    for (const json& a_args : {args({a}), with_null, none}) ASSERT_EQ(call(a_args).kind, Kind::Json);
    auto has_make = [&](const std::string& name) {
        const auto bytes = testing::read_all(out.file(name));
        const std::string text(bytes.begin(), bytes.end());
        return text.find("KestilTestCam") != std::string::npos;
    };
    EXPECT_TRUE(has_make("a.jpg"));
    EXPECT_TRUE(has_make("a-1.jpg"));
    EXPECT_FALSE(has_make("a-2.jpg"));
}

}  // namespace
}  // namespace kestil::app
