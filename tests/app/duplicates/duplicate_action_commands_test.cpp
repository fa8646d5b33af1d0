// The duplicate review's action and the removal of media items through the dispatcher, on the
// real mount table, with a temporary home so the Trash is a test folder: their replies, the event,
// the argument layer, and the refusal once the shutdown has begun.
#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <linux/magic.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/dispatch/dispatcher.h"
#include "common/i18n.h"
#include "tests/app/fakes.h"
#include "tests/support/media_library.h"
#include "tests/support/trash_home.h"
#include "userdata/sidecar/format.h"

namespace kestil::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = shell::CommandReply::Kind;

// The stream is a temporary, so it is flushed and closed when the statement ends. photo() relies
// on that: the bytes are on disk before the library gets a row for the file.
void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Members are built in the order they are declared, so the temporary home stands before the
// services and the dispatcher exist. The dispatcher is built from services and pool and must stay
// below them; destruction runs the other way round, so it goes first.
class RemovalCommands : public ::testing::Test {
protected:
    void SetUp() override {
        struct statfs fs_info {};
        ASSERT_EQ(::statfs(photos.path().c_str(), &fs_info), 0);
        // A skip here leaves SetUp before the state is registered. The test body is then not run,
        // but TearDown still is, so it must cope with a fixture that was only partly set up.
        if (fs_info.f_type == TMPFS_MAGIC) GTEST_SKIP() << "the Trash refuses files of a memory-backed /tmp";
        ASSERT_TRUE(i18n::set_locale("en").ok());
        AppStateInit init;
        // The state opens the same folder that lib writes to, so rows added by photo() are the
        // ones the commands find and count() sees.
        init.data_dir = lib.dir().path();
        ASSERT_TRUE(services.register_state(std::make_unique<AppState>(std::move(init))));
        services.events().attach(&events);
    }
    void TearDown() override {
        services.events().detach();
        (void)i18n::set_locale("ja");
    }

    // A reply of another kind is recorded as a failure and comes back as a null json. The test
    // then goes on to its comparisons instead of throwing on text that may not parse.
    json call_json(std::string_view name, const json& args) {
        auto reply = dispatcher.invoke("main", name, args.dump());
        EXPECT_EQ(reply.kind, Kind::Json) << name << ": " << reply.body;
        return reply.kind == Kind::Json ? json::parse(reply.body) : json();
    }
    shell::CommandReply call(std::string_view name, const json& args) { return dispatcher.invoke("main", name, args.dump()); }
    std::int64_t photo(const std::string& rel, const std::string& bytes) {
        write_file(photos.file(rel), bytes);
        return lib.add_media(photos.file(rel), 0);
    }
    // A new read-only connection is opened for each query, so the number reflects what a command
    // has committed and not something pending on its own connection.
    std::int64_t count(const std::string& sql) {
        return db::open_read_only(lib.paths().library_db)->query_int(sql).value();
    }
    // Adds one for each event that has both the name and the payload "true"; the same name with
    // another payload is not counted.
    std::size_t library_changed() {
        std::size_t n = 0;
        for (const auto& [name, payload] : events.sent()) n += name == "library-changed" && payload == "true";
        return n;
    }
    // Valid only after SetUp has registered the state; a skipped SetUp leaves nothing to
    // dereference.
    AppState& state() { return *services.state(); }

    testing::TrashHome home;
    testing::TempDir photos;
    kestil::testing::MediaLibrary lib;
    kestil::testing::RecordingEvents events;
    AppServices services;
    BlockingPool pool{8};
    Dispatcher dispatcher{build_command_registry().value(), services, pool};
};

TEST_F(RemovalCommands, RemovingToTheTrashAnswersWhatWasDoneAndTellsThePage) {
    const auto a = photo("one/a.jpg", "aaa");
    const auto b = photo("one/b.jpg", "bbb");
    // Only a has a row; 999 does not. One stale id must not stop the other from being removed, so
    // the reply lists both outcomes.
    const json reply = call_json("remove_media_items", {{"action", "trash"}, {"ids", {a, 999}}});
    const json expected = {{"completed", {a}},
                           {"failed", {{{"id", 999}, {"message", i18n::tr("duplicates.failure_stale")}, {"alreadyTrashed", false}}}}};
    EXPECT_EQ(reply, expected);
    // b.jpg lies in the same folder and was not asked for, so the exact list also shows that the
    // removal did not spread to its neighbour.
    EXPECT_EQ(home.trashed_names(), (std::vector<std::string>{"a.jpg"}));
    EXPECT_TRUE(fs::exists(home.info("a.jpg")));
    EXPECT_FALSE(fs::exists(photos.file("one/a.jpg")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM media WHERE id=" + std::to_string(b)), 1);
    // Together with the check above, a total of one means that the row of a is gone and the row of
    // b is the one left.
    EXPECT_EQ(count("SELECT COUNT(*) FROM media"), 1);
    // One call sends one event, even with two ids in it.
    EXPECT_EQ(library_changed(), 1u);
}

TEST_F(RemovalCommands, ExcludingKeepsTheFileAndMarksItForLaterScans) {
    const auto a = photo("one/a.jpg", "aaa");
    // The extra parentheses around the expected value keep the commas inside its braces from being
    // read as further macro arguments.
    EXPECT_EQ(call_json("remove_media_items", {{"action", "exclude"}, {"ids", {a}}}),
              (json{{"completed", {a}}, {"failed", json::array()}}));
    EXPECT_TRUE(fs::exists(photos.file("one/a.jpg")));
    // The mark is kept in the sidecar of the folder, under the file's name. Comparing the whole
    // entry also shows that nothing but the exclusion was written for it.
    std::ifstream in(sidecar::sidecar_path(photos.file("one")));
    EXPECT_EQ(json::parse(in)["files"]["a.jpg"], (json{{"library_excluded", true}}));
    EXPECT_TRUE(home.trashed_names().empty());
    EXPECT_EQ(library_changed(), 1u);
}

TEST_F(RemovalCommands, WhenEveryItemFailsTheReplySaysSoAndNoEventIsSent) {
    // Neither id has a row. This is still a Json reply with two failures, unlike the Error further
    // down, and with nothing completed the page gets no event.
    const json reply = call_json("remove_media_items", {{"action", "trash"}, {"ids", {41, 42}}});
    EXPECT_EQ(reply["completed"], json::array());
    EXPECT_EQ(reply["failed"].size(), 2u);
    EXPECT_EQ(library_changed(), 0u);
    // Zero and negative ids are not reported item by item: a list holding nothing else is answered
    // as if nothing had been selected.
    auto none = call("remove_media_items", {{"action", "trash"}, {"ids", {0, -1}}});
    EXPECT_EQ(none.kind, Kind::Error);
    EXPECT_EQ(none.body, i18n::tr("duplicates.select_items"));
}

TEST_F(RemovalCommands, TheArgumentLayerRefusesAnUnknownAction) {
    for (const char* command : {"remove_media_items", "duplicate_review_action"}) {
        // One argument object serves both commands: it carries ids for the first, selectedIds and
        // keepers for the second. The action is therefore what gets refused, not a missing key.
        auto r = call(command, {{"action", "delete"}, {"ids", {1}}, {"selectedIds", {1}}, {"keepers", {2}}});
        EXPECT_EQ(r.kind, Kind::Error);
        EXPECT_NE(r.body.find("exclude"), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("trash"), std::string::npos) << r.body;
    }
    // An action may also come as an object with one null member, {"exclude":null}. No media was
    // added in this test, so id 5 can only fail as an item; a Json reply shows that the action
    // itself was read.
    auto exclude_as_object = call("remove_media_items", {{"action", {{"exclude", nullptr}}}, {"ids", {5}}});
    EXPECT_EQ(exclude_as_object.kind, Kind::Json) << exclude_as_object.body;
}

TEST_F(RemovalCommands, NeitherCommandStartsOnceTheShutdownHasBegun) {
    const auto a = photo("one/a.jpg", "aaa");
    const json remove = {{"action", "trash"}, {"ids", {a}}};
    const json act = {{"action", "trash"}, {"selectedIds", {a}}, {"keepers", {1}}};
    // The action's own admission, closed by the shutdown's wait stage.
    state().duplicate_actions->close_and_wait();
    // accepting_work is still true here, so the refusal comes from the closed admission alone. No
    // review has been done either, yet the answer is not the busy text, so the shutdown is checked
    // first.
    EXPECT_EQ(call("duplicate_review_action", act).body, i18n::tr("app.shutdown_in_progress"));
    state().accepting_work->store(false);
    EXPECT_EQ(call("remove_media_items", remove).body, i18n::tr("app.shutdown_in_progress"));
    EXPECT_EQ(call("duplicate_review_action", act).body, i18n::tr("app.shutdown_in_progress"));
    EXPECT_TRUE(fs::exists(photos.file("one/a.jpg")));
    EXPECT_EQ(library_changed(), 0u);
}

TEST_F(RemovalCommands, AReviewFoundThroughTheDispatcherIsActedOnThroughIt) {
    // x.jpg has the same bytes in both folders. y.jpg has the same size, 4096, but other content,
    // so a match on size alone would show up as a wrong group.
    const auto keeper = photo("one/x.jpg", std::string(4096, 'x'));
    const auto copy = photo("two/x.jpg", std::string(4096, 'x'));
    (void)photo("two/y.jpg", std::string(4096, 'y'));
    EXPECT_EQ(call("duplicate_review_action", {{"action", "trash"}, {"selectedIds", {copy}}, {"keepers", {keeper}}}).body,
              i18n::tr("duplicates.busy"))
        << "no review is done yet";
    (void)call_json("start_duplicate_review", json::object());
    json status;
    // The review runs in the background, so the test polls until the state leaves "running". The
    // deadline keeps a stuck review from hanging the test, and the steady clock is not moved by
    // changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        status = call_json("duplicate_review_status", json::object());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (status["state"] == "running" && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(status["state"], "done") << status.dump();
    const json groups = call_json("duplicate_review_groups", json::object());
    ASSERT_EQ(groups.size(), 1u) << groups.dump();
    EXPECT_EQ(groups[0]["keep_id"], keeper);

    const json reply =
        call_json("duplicate_review_action", {{"action", "trash"}, {"selectedIds", {copy}}, {"keepers", {keeper}}});
    // The reply also carries the groups that remain. With the copy gone, its group has a single
    // file left and is dropped, so the list is empty.
    EXPECT_EQ(reply, (json{{"completed", {copy}}, {"failed", json::array()}, {"groups", json::array()}}));
    EXPECT_EQ(home.trashed_names(), (std::vector<std::string>{"x.jpg"}));
    EXPECT_TRUE(fs::exists(photos.file("one/x.jpg")));
    EXPECT_EQ(library_changed(), 1u);
    // The status gives groups as a number while the groups command gives the list; both must agree
    // with the action's reply.
    EXPECT_EQ(call_json("duplicate_review_status", json::object())["groups"], 0);
    EXPECT_EQ(call_json("duplicate_review_groups", json::object()), json::array());
}

}  // namespace
}  // namespace kestil::app
