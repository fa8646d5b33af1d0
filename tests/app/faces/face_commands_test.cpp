// The face and people commands through the program's dispatcher, over the face runtime this build
// makes, on a scanned library of painted photos and the stand-in models.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "analysis/faces/run/face_run_control.h"
#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/dispatch/dispatcher.h"
#include "app/services/face_runtime_live.h"
#include "common/i18n.h"
#include "tests/analysis/faces/run_library.h"
#include "tests/app/fakes.h"
#include "tests/app/options/locale_guard.h"
#include "tests/userdata/sidecar/files.h"

namespace kestil::app {
namespace {

using nlohmann::json;
using testing::kAnn;
using testing::kBob;

// Builds a library of three painted photos, puts a live face runtime into the registered state,
// and then drives it by command name through the dispatcher. A run goes on apart from the command
// that starts it, so the tests join it through `runtime` before they read its counts or the rows
// it wrote. The commands and `lib` work on one database, which lets a test check a reply against
// the tables.
class FaceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(i18n::set_locale("en").ok());
        lib.person_photo("ann1.bmp", kAnn);
        lib.person_photo("ann2.bmp", kAnn);
        lib.person_photo("bob1.bmp", kBob);
        lib.scan_ok();
        services.attach_shell(&windows, &sink);
        FaceRuntimeInputs inputs;
        inputs.app = services.handle();
        inputs.assets_dir = testing::stand_in_models();
        inputs.paths = lib.paths();
        inputs.options = default_app_options();
        ServiceRecords records;
        records.faces = std::make_shared<LiveFaceRuntime>(inputs);
        // Kept before `records` is moved into the state, as the tests read the runtime's flags and
        // join its runs.
        runtime = records.faces->face_runtime();
        AppStateInit init;
        // The state has to use the folder that holds the library's database, or the commands would
        // read a different library from `lib`.
        init.data_dir = std::filesystem::path(lib.paths().library_db).parent_path().string();
        ASSERT_TRUE(services.register_state(std::make_unique<AppState>(std::move(init), std::move(records))));
    }
    void TearDown() override {
        // The pointer is still null when SetUp stopped early, since GoogleTest calls TearDown even
        // then. Joining comes before detaching, so a run still going ends while its sink is
        // attached.
        if (runtime) testing::RunLibrary::join_runs(runtime);
        services.detach_shell();
    }

    shell::CommandReply call(const std::string& name, const json& args = json::object()) {
        return dispatcher.invoke("main", name, args.dump());
    }
    // Parses a JSON reply, or records a failure and returns JSON null. A command with nothing to
    // say also replies null, so the check on the kind is what separates the two.
    json ok(const std::string& name, const json& args = json::object()) {
        auto reply = call(name, args);
        EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Json) << name << ": " << reply.body;
        return reply.kind == shell::CommandReply::Kind::Json ? json::parse(reply.body) : json();
    }
    std::vector<std::string> sent_names() {
        std::vector<std::string> out;
        for (const auto& [name, payload] : sink.sent()) out.push_back(name);
        return out;
    }
    void scan_faces() {
        EXPECT_EQ(ok("start_face_scan"), nullptr);
        testing::RunLibrary::join_runs(runtime);
    }
    // Ann's person id, as the listing shows it.
    std::int64_t person_of(const std::string& rel) { return lib.person_of_photo(rel); }

    testing::LocaleGuard locale;
    testing::RunLibrary lib;
    testing::RecordingEvents sink;
    testing::RecordingWindows windows;
    AppServices services;
    BlockingPool pool{2};
    Dispatcher dispatcher{build_command_registry().value(), services, pool};
    std::shared_ptr<faces::FaceRuntime> runtime;
};

TEST_F(FaceCommands, StatusStartAndTheListsOfPeopleAndFaces) {
    auto status = ok("face_status");
    // Before a run the total already counts the three photos, while the provider stays null until
    // one has run.
    EXPECT_EQ(status, json::parse(R"({"available":true,"running":false,"processed":0,"total":3,"detected":0,"failed":0,)"
                                  R"("error":null,"provider":null,"waiting":null,"unavailable":null})"));
    scan_faces();
    status = ok("face_status");
    EXPECT_EQ(status["processed"], 3);
    EXPECT_EQ(status["detected"], 3);
    EXPECT_EQ(status["provider"], "CPU");

    auto people = ok("list_people");
    ASSERT_EQ(people.size(), 2u);
    const auto ann = person_of("ann1.bmp");
    const auto bob = person_of("bob1.bmp");
    // The representative id is copied from the reply itself, so this comparison pins the other
    // fields and the absence of extra ones, but not that id.
    EXPECT_EQ(people[0], (json{{"id", ann}, {"name", nullptr}, {"face_count", 2}, {"photo_count", 2},
                               {"representative_face_id", people[0]["representative_face_id"]}}));
    // The parsed object has lost the order of its keys, so the order is checked on the raw text.
    const std::string raw = call("list_people").body;
    EXPECT_EQ(raw.find(R"([{"id":)"), 0u) << raw;
    EXPECT_NE(raw.find(R"(,"name":null,"face_count":2,"photo_count":2,"representative_face_id":)"), std::string::npos) << raw;
    EXPECT_EQ(people[1]["id"], bob);

    auto faces = ok("list_faces", {{"personId", ann}, {"includeIgnored", false}});
    ASSERT_EQ(faces.size(), 2u);
    const std::vector<std::string> keys = {"id", "media_id", "person_id", "person_name", "suggested_person_id",
                                           "suggested_person_name", "bbox", "ignored"};
    const std::string raw_faces = call("list_faces", {{"personId", ann}, {"includeIgnored", false}}).body;
    std::size_t at = 0;
    for (const auto& key : keys) {
        const auto found = raw_faces.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " in order in " << raw_faces;
        at = found;
    }
    EXPECT_EQ(faces[0]["bbox"].size(), 4u);
    // A null personId does not filter: of three faces, offset 1 skips one and limit 1 takes the
    // next.
    EXPECT_EQ(ok("list_faces", {{"personId", nullptr}, {"includeIgnored", false}, {"limit", 1}, {"offset", 1}}).size(), 1u);
    // A limit of 0 means no rows, not no limit.
    EXPECT_EQ(ok("list_faces", {{"includeIgnored", false}, {"limit", 0}}).size(), 0u);
    // Id 0 asks for the faces without a person, and here there are none.
    EXPECT_EQ(ok("list_faces", {{"personId", 0}, {"includeIgnored", true}}).size(), 0u) << "every face has a person";

    // Arguments the dispatcher refuses.
    EXPECT_EQ(call("list_faces", {{"includeIgnored", false}, {"limit", -1}}).kind, shell::CommandReply::Kind::Error);
    // 4294967296 is 2^32, one more than an unsigned 32-bit integer holds.
    EXPECT_EQ(call("list_faces", {{"includeIgnored", false}, {"limit", 4294967296}}).kind, shell::CommandReply::Kind::Error);
    // includeIgnored is a required key; calls above leave out personId, limit or offset and still
    // succeed.
    EXPECT_EQ(call("list_faces", json::object()).kind, shell::CommandReply::Kind::Error);
}

// A photo that cannot be analysed is a count in the status, not its error; the list names the file
// and its reason in the language of the moment it is asked for.
TEST_F(FaceCommands, PhotosThatCannotBeAnalysedAreCountedAndListedOnRequest) {
    const std::string junk = "BM this is no picture at all";
    lib.write_bytes("broken.bmp", std::vector<unsigned char>(junk.begin(), junk.end()));
    // SetUp scanned before this file existed, so a second scan has to bring it into the library
    // before faces are looked for.
    lib.scan_ok();
    scan_faces();
    auto status = ok("face_status");
    // Four photos end as 3 processed and 1 failed, so a failure is not counted among the
    // processed.
    EXPECT_EQ(status["failed"], 1) << status;
    EXPECT_EQ(status["error"], nullptr) << status;
    EXPECT_EQ(status["processed"], 3);

    auto failures = ok("list_face_failures");
    ASSERT_EQ(failures.size(), 1u) << failures;
    EXPECT_EQ(failures[0]["media_id"], lib.media_id("broken.bmp"));
    EXPECT_EQ(failures[0]["path"], lib.path("broken.bmp"));
    const std::string english = failures[0]["reason"];
    EXPECT_EQ(english.rfind("original analysis failed: ", 0), 0u) << english;
    EXPECT_EQ(english.find("元の画像"), std::string::npos) << english;

    ASSERT_TRUE(i18n::set_locale("ja").ok());
    const std::string japanese = ok("list_face_failures")[0]["reason"];
    EXPECT_EQ(japanese.rfind("元の画像を解析できませんでした: ", 0), 0u) << japanese;
    EXPECT_NE(japanese.find("プレビューも作れませんでした"), std::string::npos) << japanese;
}

TEST_F(FaceCommands, NamingAssigningAndIgnoringSendTheirEventsAfterTheSidecars) {
    scan_faces();
    const auto ann = person_of("ann1.bmp");
    const auto bob = person_of("bob1.bmp");
    // count() returns the one number a query yields, here an id. Bob has a single face, while Ann
    // has two, so hers is picked with MIN.
    const std::int64_t bob_face = lib.count("SELECT id FROM face WHERE person_id=" + std::to_string(bob));
    const std::int64_t ann_face = lib.count("SELECT MIN(id) FROM face WHERE person_id=" + std::to_string(ann));
    // The scan may have sent events of its own, so new ones are looked for from this position on.
    auto before = sink.sent().size();

    // The spaces around the name are trimmed before it is stored.
    EXPECT_EQ(ok("name_person", {{"personId", ann}, {"name", "  Ann  "}}), nullptr);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM person WHERE name='Ann'"), 1);
    EXPECT_NE(testing::read_text(testing::sidecar_of(lib.root())).find("\"Ann\""), std::string::npos);
    auto names = sent_names();
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(before), names.end()),
              (std::vector<std::string>{"people-changed", "library-changed"}));

    EXPECT_EQ(ok("name_face", {{"faceId", bob_face}, {"name", "Bob"}}), nullptr);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM person WHERE name='Bob'"), 1);
    EXPECT_EQ(ok("assign_face", {{"faceId", ann_face}, {"personId", nullptr}}), nullptr);
    EXPECT_EQ(lib.count("SELECT person_id IS NULL FROM face WHERE id=" + std::to_string(ann_face)), 1);
    EXPECT_EQ(ok("assign_face", {{"faceId", ann_face}, {"personId", ann}}), nullptr);
    EXPECT_EQ(ok("ignore_face", {{"faceId", ann_face}, {"ignored", true}}), nullptr);
    // Ignoring a face hides it but keeps its person: Ann lists 1 face without ignored ones and 2
    // with them.
    EXPECT_EQ(ok("list_faces", {{"personId", ann}, {"includeIgnored", false}}).size(), 1u);
    EXPECT_EQ(ok("list_faces", {{"personId", ann}, {"includeIgnored", true}}).size(), 2u);
    EXPECT_EQ(ok("ignore_face", {{"faceId", ann_face}, {"ignored", false}}), nullptr);

    // Failures reply their text and send nothing.
    before = sink.sent().size();
    auto blank = call("name_face", {{"faceId", bob_face}, {"name", "   "}});
    EXPECT_EQ(blank.kind, shell::CommandReply::Kind::Error);
    EXPECT_EQ(blank.body, "Invalid parameter name: name must not be empty");
    auto nobody = call("assign_face", {{"faceId", 999999}, {"personId", ann}});
    EXPECT_EQ(nobody.body, "Query returned no rows");
    // The unknown person is caught by the database's foreign key, whose message becomes the reply
    // as it is.
    auto no_person = call("assign_face", {{"faceId", ann_face}, {"personId", 999999}});
    EXPECT_EQ(no_person.body, "FOREIGN KEY constraint failed");
    EXPECT_EQ(call("ignore_face", {{"faceId", ann_face}, {"ignored", "yes"}}).kind, shell::CommandReply::Kind::Error);
    EXPECT_EQ(sink.sent().size(), before);
}

TEST_F(FaceCommands, ANameSavedWhoseSidecarFailedIsASuccessWithAWarning) {
    scan_faces();
    const std::int64_t face = lib.count("SELECT MIN(id) FROM face");
    // A directory in the sidecar's place makes writing the file fail while the database stays
    // writable, so the name is saved and the sidecar alone is missing.
    std::filesystem::remove(testing::sidecar_of(lib.root()));
    std::filesystem::create_directory(testing::sidecar_of(lib.root()));
    const auto before = sink.sent().size();
    auto reply = ok("name_face", {{"faceId", face}, {"name", "Cleo"}});
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    EXPECT_EQ(reply["warning"].get<std::string>().rfind("Could not save face data to the sidecar file: ", 0), 0u)
        << reply.dump();
    EXPECT_EQ(sink.sent().size(), before + 2) << "the page hears of the change";
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM person WHERE name='Cleo'"), 1);
}

TEST_F(FaceCommands, DetectionOffRefusesAndTheOptionsSwitchRuns) {
    // The whole options object is read and sent back with a few keys changed. The locale is set to
    // English because the refusal below is compared as text.
    auto options = ok("get_app_options")["options"];
    options["locale"] = "en";
    options["face_detection_enabled"] = false;
    ASSERT_EQ(call("set_app_options", {{"options", options}}).kind, shell::CommandReply::Kind::Json);
    EXPECT_TRUE(runtime->user_stopped.load());
    EXPECT_EQ(call("start_face_scan").body, "Face recognition is turned off in settings.");
    EXPECT_FALSE(runtime->run_active.load());
    const auto names = sent_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "people-changed"), names.end());

    options["face_detection_enabled"] = true;
    options["face_group_threshold"] = 90;
    ASSERT_EQ(call("set_app_options", {{"options", options}}).kind, shell::CommandReply::Kind::Json);
    // Checked before the join: the new threshold is in place once the command has replied.
    EXPECT_EQ(runtime->group_threshold.load(), 90);
    testing::RunLibrary::join_runs(runtime);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_scan"), 3) << "switching detection on started a run";
}

TEST_F(FaceCommands, DuringTheShutdownStartIsRefusedWhileStopAndStatusAnswer) {
    // No run has been started here, so the list of people is empty. Stopping with nothing running
    // still replies null rather than an error.
    services.state()->faces->request_stop();
    EXPECT_EQ(call("start_face_scan").body, "Could not run face recognition: application is shutting down");
    EXPECT_EQ(ok("stop_face_scan"), nullptr);
    EXPECT_EQ(ok("face_status")["running"], false);
    EXPECT_EQ(ok("list_people"), json::array());
}

}  // namespace
}  // namespace kestil::app
