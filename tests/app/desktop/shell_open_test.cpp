// Opening media and folders: which library rows and files resolve to a path the desktop may act
// on, and how each command answers the desktop's success or refusal (through a recording opener).
#include "app/shell_open/shell_open.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/dispatch/dispatcher.h"
#include "app/shell_open/media_path.h"
#include "common/i18n.h"
#include "tests/support/media_library.h"

namespace kestil::app {
namespace {

namespace fs = std::filesystem;
using kestil::testing::MediaLibrary;

// Stands in for the desktop. Each call is noted as a verb and a path in one shared list, so a test
// can check which action was asked for, on what path and in which order.
class RecordingOpener final : public platform::DesktopOpener {
public:
    Status open_file(const std::string& path) override { return record("open " + path); }
    Status show_folder(const std::string& path) override { return record("folder " + path); }
    Status reveal_item(const std::string& path) override { return record("reveal " + path); }
    Status show_item_properties(const std::string& path) override { return record("properties " + path); }
    std::vector<std::string> calls;
    // While this holds a text, each call fails with it; when empty, calls succeed.
    std::optional<std::string> refuse;

private:
    // The call is noted before the refusal is decided, so refused calls count in the list as well.
    Status record(std::string call) {
        calls.push_back(std::move(call));
        if (refuse) return err(*refuse);
        return {};
    }
};

class ShellOpen : public ::testing::Test {
protected:
    // The photos folder must exist before add_file writes into it, since opening a stream creates
    // no directories.
    void SetUp() override {
        ASSERT_TRUE(i18n::set_locale("en").ok());
        folder = lib.dir().file("photos");
        fs::create_directories(folder);
        // Media files are reached only through the scanned root that holds their folder.
        exec("INSERT INTO root(path, policy) VALUES ('" + lib.dir().path() + "', 2)");
    }
    void TearDown() override { (void)i18n::set_locale("ja"); }

    // Writes a small real file and registers it under the same path, so the row and the disk
    // agree. Tests that need them to disagree call lib.add_media directly or change the row by
    // SQL.
    std::int64_t add_file(const std::string& name, int kind = 0) {
        std::ofstream(folder + "/" + name) << "data";
        return lib.add_media(folder + "/" + name, kind);
    }
    // Runs on a connection of its own. Values are pasted into the statement, so a path with a
    // single quote would break it. The fatal check leaves only this helper; the calling test goes
    // on.
    void exec(const std::string& sql) {
        auto conn = db::open_library_db(lib.paths().library_db);
        ASSERT_TRUE(conn->exec(sql).ok()) << sql;
    }
    // Expects the folder row to exist already, which holds once a media file of that folder has
    // been added.
    std::int64_t folder_id_of(const std::string& path) {
        auto conn = db::open_library_db(lib.paths().library_db);
        return conn->query_int("SELECT id FROM folder WHERE path = '" + path + "'").value();
    }
    Result<std::string> resolve(std::int64_t id) {
        return resolve_managed_media_path(lib.paths().library_db, id, "app.media_path_unavailable");
    }

    MediaLibrary lib;
    std::string folder;
    RecordingOpener opener;
    const std::string unavailable = "Could not get the file location.";
};

TEST_F(ShellOpen, ARegularFileInAManagedFolderResolvesToItsCanonicalPath) {
    const auto photo = add_file("IMG 1.jpg");
    const auto video = add_file("clip.mp4", 1);
    EXPECT_EQ(resolve(photo).value_or("?"), folder + "/IMG 1.jpg");
    EXPECT_EQ(resolve(video).value_or("?"), folder + "/clip.mp4");

    // A root recorded through a link resolves to the real folder.
    const std::string real_root = lib.dir().file("real-root");
    fs::create_directories(real_root + "/sub");
    fs::create_directory_symlink(real_root, lib.dir().file("root-link"));
    // The root and the media path are both recorded through the link, yet the resolved path is
    // expected to name the real directory.
    exec("INSERT INTO root(path, policy) VALUES ('" + lib.dir().file("root-link") + "', 2)");
    std::ofstream(real_root + "/sub/in.jpg") << "data";
    const auto in_linked_root = lib.add_media(lib.dir().file("root-link/sub/in.jpg"), 0);
    EXPECT_EQ(resolve(in_linked_root).value_or("?"), real_root + "/sub/in.jpg");

    // A folder recorded through a link below its root is refused: the link could lead anywhere.
    fs::create_directory_symlink(folder, lib.dir().file("link"));
    std::ofstream(folder + "/via.jpg") << "data";
    // The file really lies in the photos folder, which is accepted under its own path. The refusal
    // therefore comes from the recorded path, which passes through a link below the root.
    const auto via = lib.add_media(lib.dir().file("link/via.jpg"), 0);
    EXPECT_FALSE(resolve(via).ok());
}

// Each row here breaks one condition: a link instead of a file, a directory, a file that is not
// there, a kind other than 0 and 1, and an id without a row. The loop then adds names that are not
// a plain file name.
TEST_F(ShellOpen, RowsAndFilesTheDesktopMustNotTouchAreRefused) {
    fs::create_directories(lib.dir().file("outside"));
    std::ofstream(lib.dir().file("outside/secret.jpg")) << "data";
    fs::create_symlink(lib.dir().file("outside/secret.jpg"), folder + "/link.jpg");
    fs::create_directory(folder + "/dir.jpg");
    const auto link = lib.add_media(folder + "/link.jpg", 0);
    const auto dir = lib.add_media(folder + "/dir.jpg", 0);
    const auto missing = lib.add_media(folder + "/missing.jpg", 0);
    const auto other_kind = add_file("doc.jpg", 2);
    std::vector<std::int64_t> refused = {link, dir, missing, other_kind, 999999};
    for (std::string bad : {"", ".", "..", "../outside/secret.jpg", "a/b.jpg"}) {
        // The row is first made under an ordinary name, because add_file could not write a file
        // called "" or "..". The list size, 5 to 9 here, keeps the placeholders distinct.
        const auto id = add_file("placeholder-" + std::to_string(refused.size()) + ".jpg");
        // One of these names, ../outside/secret.jpg, leads to a file that exists, so its refusal
        // cannot be put down to a missing file.
        exec("UPDATE media SET filename = '" + bad + "' WHERE id = " + std::to_string(id));
        refused.push_back(id);
    }
    for (auto id : refused) {
        auto r = resolve(id);
        ASSERT_FALSE(r.ok()) << id << " " << r.value();
        // The same text is expected for each reason, so the caller does not learn which check
        // refused the id.
        EXPECT_EQ(r.error(), unavailable);
    }
    const auto kept = add_file("kept.jpg");
    // The file and its row stay as they were; clearing the managed flag of the folder is enough to
    // refuse it.
    exec("UPDATE folder SET managed = 0");
    EXPECT_FALSE(resolve(kept).ok());
    EXPECT_FALSE(resolve_managed_media_path(lib.dir().file("no-library.db"), kept, "app.media_path_unavailable").ok());
}

TEST_F(ShellOpen, OpenMediaAndPropertiesHandTheFileToTheDesktop) {
    const auto id = add_file("a.jpg");
    const auto& db = lib.paths().library_db;
    ASSERT_TRUE(open_media(opener, db, id).ok());
    ASSERT_TRUE(show_media_properties(opener, db, id).ok());
    EXPECT_EQ(opener.calls, (std::vector<std::string>{"open " + folder + "/a.jpg", "properties " + folder + "/a.jpg"}));

    // From here on the desktop refuses. Opening replaces the reason with a general text, while the
    // properties command keeps the reason behind a prefix.
    opener.refuse = "no handler";
    EXPECT_EQ(open_media(opener, db, id).error(), "Could not open the photo or video with its default app.");
    EXPECT_EQ(show_media_properties(opener, db, id).error(), "Desktop shell: no handler");
    const std::string not_registered =
        "The selected photo or video cannot be opened because it is not a registered regular file.";
    // No row has this id, so both commands answer before they ask the desktop. The list holds two
    // accepted and two refused calls, which makes 4.
    EXPECT_EQ(open_media(opener, db, 4242).error(), not_registered);
    EXPECT_EQ(show_media_properties(opener, db, 4242).error(), not_registered);
    EXPECT_EQ(opener.calls.size(), 4u);  // the refused ids never reached the desktop
}

TEST_F(ShellOpen, OpenFolderAnswersEachFailureWithItsOwnText) {
    add_file("a.jpg");
    const auto& db = lib.paths().library_db;
    const auto id = folder_id_of(folder);
    ASSERT_TRUE(open_folder_in_explorer(opener, db, id).ok());
    EXPECT_EQ(opener.calls, std::vector<std::string>{"folder " + folder});

    opener.refuse = "no file manager";
    EXPECT_EQ(open_folder_in_explorer(opener, db, id).error(), "The file manager could not show it: no file manager");
    EXPECT_EQ(open_folder_in_explorer(opener, db, id + 100).error(), "The folder could not be found.");
    // A database that cannot be read must not be reported as a missing folder.
    auto missing = open_folder_in_explorer(opener, lib.dir().file("absent.db"), id);
    EXPECT_FALSE(missing.ok());
    EXPECT_NE(missing.error(), "The folder could not be found.");  // the database's own text

    // The row is still there but the directory is gone, which has a text of its own.
    fs::remove_all(folder);
    EXPECT_EQ(open_folder_in_explorer(opener, db, id).error(), "The folder could not be found or accessed.");
    // The directory is still missing, yet the answer changes to the one for an unknown id, so the
    // managed flag is weighed before the disk.
    exec("UPDATE folder SET managed = 0");
    EXPECT_EQ(open_folder_in_explorer(opener, db, id).error(), "The folder could not be found.");
}

// With a media id the folder command reveals that file, provided it belongs to the folder and
// still exists. Otherwise it falls back to showing the folder and still succeeds.
TEST_F(ShellOpen, OpenFolderRevealsANamedFileOfThatFolderOnly) {
    const auto a = add_file("a.jpg");
    const auto& db = lib.paths().library_db;
    const auto id = folder_id_of(folder);
    // A revealed file is expected under the canonical folder path, a folder shown alone under its
    // recorded path.
    const std::string real = fs::canonical(folder).string();
    ASSERT_TRUE(open_folder_in_explorer(opener, db, id, a).ok());
    // A file that is gone, an unknown id and a file of another folder: the folder alone.
    fs::create_directories(lib.dir().file("other"));
    std::ofstream(lib.dir().file("other/b.jpg")) << "data";
    const auto b = lib.add_media(lib.dir().file("other/b.jpg"), 0);
    ASSERT_TRUE(open_folder_in_explorer(opener, db, id, b).ok());
    ASSERT_TRUE(open_folder_in_explorer(opener, db, id, 4242).ok());
    // Only the file goes; its row stays, so the id is still known when the command falls back to
    // the folder.
    fs::remove(folder + "/a.jpg");
    ASSERT_TRUE(open_folder_in_explorer(opener, db, id, a).ok());
    EXPECT_EQ(opener.calls, (std::vector<std::string>{"reveal " + real + "/a.jpg", "folder " + folder, "folder " + folder,
                                                      "folder " + folder}));
}

// An accepted path comes back unchanged. The byte FF cannot occur in UTF-8, and the last text is
// built with its length so that the zero byte is part of it; a C string would end at "/a".
TEST(CheckShellPath, RefusesTextsTheDesktopCannotTake) {
    EXPECT_EQ(check_shell_path("/a/b.jpg").value_or("?"), "/a/b.jpg");
    EXPECT_EQ(check_shell_path("/a/\xff.jpg").error(), "Desktop shell: invalid Unicode path");
    EXPECT_EQ(check_shell_path("").error(), "Desktop shell: invalid file path");
    EXPECT_EQ(check_shell_path(std::string("/a\0b", 4)).error(), "Desktop shell: invalid file path");
}

}  // namespace
}  // namespace kestil::app

namespace kestil::app {
namespace {

// The four desktop commands as the page calls them: wired to the state's opener, and
// folder_children answering before the state exists.
TEST(DesktopCommands, AnswerThroughTheDispatcher) {
    MediaLibrary lib;
    fs::create_directories(lib.dir().file("photos/sub"));
    std::ofstream(lib.dir().file("photos/a.jpg")) << "data";
    const auto id = lib.add_media(lib.dir().file("photos/a.jpg"), 0);
    ASSERT_TRUE(db::open_library_db(lib.paths().library_db)
                    ->exec("INSERT INTO root(path, policy) VALUES ('" + lib.dir().file("photos") + "', 2)")
                    .ok());
    AppServices services;
    BlockingPool pool{2};
    Dispatcher dispatcher{build_command_registry().value(), services, pool};

    // No state is registered yet, and this command must answer all the same. The path is pasted
    // into the JSON as it is, and a.jpg is missing from the reply because only subfolders are
    // listed.
    auto listing = dispatcher.invoke("main", "folder_children", R"({"path":")" + lib.dir().file("photos") + R"("})");
    ASSERT_EQ(listing.kind, shell::CommandReply::Kind::Json) << listing.body;
    EXPECT_EQ(listing.body,
              R"({"entries":[{"path":")" + lib.dir().file("photos/sub") + R"(","name":"sub"}],"error":null})");

    // Shared ownership lets the test read the recorded calls after the state has taken the opener.
    auto opener = std::make_shared<RecordingOpener>();
    AppStateInit init;
    init.data_dir = lib.dir().path();
    init.desktop_opener = opener;
    ASSERT_TRUE(services.register_state(std::make_unique<AppState>(std::move(init))));
    services.state()->accepting_work->store(false);  // reading commands keep working during the shutdown
    const std::string id_args = R"({"id":)" + std::to_string(id) + "}";
    // A command that succeeds without a value replies with null.
    EXPECT_EQ(dispatcher.invoke("main", "open_media", id_args).body, "null");
    EXPECT_EQ(dispatcher.invoke("main", "show_media_properties", id_args).body, "null");
    auto folder_id = db::open_library_db(lib.paths().library_db)->query_int("SELECT folder_id FROM media").value();
    const std::string folder_args = R"({"folderId":)" + std::to_string(folder_id) + "}";
    EXPECT_EQ(dispatcher.invoke("main", "open_folder_in_explorer", folder_args).body, "null");
    // One call for each of the three commands above; the folder listing does not go through the
    // opener.
    EXPECT_EQ(opener->calls.size(), 3u);
}

}  // namespace
}  // namespace kestil::app
