// The folder-manager commands through the program's own dispatcher: each is registered, reads
// its arguments and works on the application state's roots, scan requests and scanner channel.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/dispatch/dispatcher.h"
#include "common/i18n.h"
#include "tests/app/options/locale_guard.h"
#include "tests/indexer/scan/scanner_messages.h"
#include "tests/support/temp_dir.h"

namespace kestil::app {
namespace {

using nlohmann::json;
using Msgs = std::vector<std::string>;

// Holds a whole application state behind the real command registry, so a call takes the same path
// as one from a window: JSON text in, dispatcher, command, reply. The dispatcher is declared after
// services and pool because it is built from them, and it is destroyed before them. The AppState
// belongs to services; state is a borrowed pointer, valid as long as services keeps it. Folders to
// be added live in tree, apart from the data directory.
struct Running {
    testing::LocaleGuard locale;
    testing::TempDir data;
    testing::TempDir tree;
    AppServices services;
    BlockingPool pool{2};
    Dispatcher dispatcher{build_command_registry().value(), services, pool};
    std::pair<scan::ScannerSender, scan::ScannerReceiver> channel = scan::make_scanner_channel();
    AppState* state = nullptr;

    Running() {
        (void)i18n::set_locale("en");
        // The constructor replaces the state's scanner sender with one end of the fixture's
        // channel, so sent() can read what the commands send. No scanner runs behind it, and
        // nothing is ever indexed.
        AppStateInit init;
        init.data_dir = data.path();
        EXPECT_TRUE(services.register_state(std::make_unique<AppState>(std::move(init))));
        state = services.state();
        *state->scanner_sender->lock() = channel.first;
    }
    // Every call is made as the "main" window. The arguments are turned into text, so the
    // commands' own JSON reading is tested too.
    shell::CommandReply call(std::string_view name, const json& args) {
        return dispatcher.invoke("main", name, args.dump());
    }
    Msgs sent() { return testing::drain(channel.second); }
};

// The steps build on each other: the folder is added, read back, retried, queried and then
// excluded. Each sent() empties the channel, so each comparison covers only the commands since the
// last one.
TEST(FolderManagerDispatch, TheFiveCommandsWorkOnTheApplicationState) {
    Running app;
    const std::string photos = app.tree.file("photos");
    std::filesystem::create_directories(photos);

    auto added = app.call("add_folder", {{"path", photos}});
    ASSERT_EQ(added.kind, shell::CommandReply::Kind::Json) << added.body;
    EXPECT_EQ(added.body, "null");
    EXPECT_EQ(app.sent(), (Msgs{"reload", "scan " + photos + " always"}));
    EXPECT_EQ(app.call("folder_manager_settings", json::object()).body,
              json::array({{{"path", photos}, {"policy", "always"}}}).dump());

    // The folder is stored as always, but a retry asks for a one-time scan, so its key is
    // journaled and the journal file appears on disk.
    EXPECT_EQ(app.call("retry_setup_scans", {{"paths", {photos}}}).body, "null");
    EXPECT_EQ(app.sent(), (Msgs{"scan " + photos + " once"}));
    EXPECT_EQ(*app.state->scan_requests->journal.keys.lock(), (scan::RootKeySet{photos}));
    EXPECT_TRUE(std::filesystem::exists(app.state->scan_requests->journal.path));

    // The root is known, but no scanner has filled the library, so there are no photos to list.
    EXPECT_EQ(app.call("photo_ids_under_roots", {{"paths", {photos}}}).body, "[]");

    // Passes two arguments and leaves out the defer flag, which the command accepts as optional.
    auto applied = app.call("apply_folder_manager",
                            {{"settings", {{{"path", photos}, {"policy", "excluded"}}}}, {"forceScan", true}});
    EXPECT_EQ(applied.body, "null");
    EXPECT_EQ(app.sent(), (Msgs{"reload", "library-changed"}));  // an excluded root is never scanned
    EXPECT_EQ(app.call("folder_manager_settings", json::object()).body,
              json::array({{{"path", photos}, {"policy", "excluded"}}}).dump());
}

TEST(FolderManagerDispatch, RefusalsReachThePageAndChangeNothing) {
    Running app;
    // A path that is not absolute is refused as an invalid argument, and the reply names both the
    // argument and the command.
    auto relative = app.call("add_folder", {{"path", "photos"}});
    EXPECT_EQ(relative.kind, shell::CommandReply::Kind::Error);
    EXPECT_NE(relative.body.find("invalid args `path` for command `add_folder`"), std::string::npos) << relative.body;

    const std::string photos = app.tree.file("photos");
    std::filesystem::create_directories(photos);
    app.state->accepting_work->store(false);  // the shutdown has begun
    auto refused = app.call("add_folder", {{"path", photos}});
    EXPECT_EQ(refused.kind, shell::CommandReply::Kind::Error);
    EXPECT_EQ(refused.body, i18n::tr("app.shutdown_in_progress"));
    // Reading the settings still works after the shutdown has begun. The empty list also shows
    // that neither refused call saved a root.
    EXPECT_EQ(app.call("folder_manager_settings", json::object()).body, "[]");
    EXPECT_TRUE(app.sent().empty());
}

}  // namespace
}  // namespace kestil::app
