// The folder-manager commands against a real data directory, a real scanner channel (checked on
// its receiver) and real folders.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/folders/folder_commands.h"
#include "app/folders/option_scan_hooks.h"
#include "common/i18n.h"
#include "indexer/roots/root_store.h"
#include "tests/app/options/locale_guard.h"
#include "tests/indexer/scan/scanner_messages.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"

namespace kestil::app {
namespace {

namespace fs = std::filesystem;
using roots::RootPolicy;
using roots::RootSetting;
using List = std::vector<RootSetting>;
using Msgs = std::vector<std::string>;

// Each test builds its own App, a temporary data directory with the state the commands borrow,
// then calls a command through services() and reads back what was saved with stored() and what
// reached the scanner with sent(). Members initialise in the order written, and that order
// matters: data_dir is taken from dir, sender from channel, and the journal path from data_dir.
// The locale guard comes first, so it is destroyed last, after everything that ran under the
// English locale set in the constructor. The exact error texts below depend on that locale.
struct App {
    testing::LocaleGuard locale;
    testing::TempDir dir;
    const std::string data_dir = dir.path();
    std::atomic<bool> accepting{true};
    std::pair<scan::ScannerSender, scan::ScannerReceiver> channel = scan::make_scanner_channel();
    PoisonMutex<scan::ScannerSender> sender{channel.first};
    scan::ScanRequestState requests{scan::once_scan_journal_path(data_dir), {}};
    PoisonMutex<std::vector<std::string>> extensions{std::vector<std::string>{"jpg", "png", "heic"}};

    App() { (void)i18n::set_locale("en"); }
    // The bundle is put together on each call from the fixture's own members. A test therefore
    // changes accepting, poisons a lock or edits the extensions on the App itself, and the next
    // command sees it.
    FolderServices services() { return {data_dir, accepting, sender, requests, extensions}; }
    DataPaths paths() const { return data_paths(data_dir); }

    // An existing folder inside the data directory's temporary tree.
    std::string folder(const std::string& name) {
        // The folder is really created on disk, because the commands refuse a new path that is not
        // an existing directory. Tests of a missing folder call dir.file() instead, which leaves
        // the disk alone.
        const std::string p = dir.file(name);
        fs::create_directories(p);
        return p;
    }
    // Reads the list afresh from the data directory, so it shows what was persisted and not a
    // cached copy. The result is dereferenced without a check, so use it only where the root list
    // is readable.
    List stored() { return *roots::load_roots(paths()); }
    // Takes the waiting messages out of the channel, so a second call reports only what was sent
    // since the first. Several tests rely on this to check one command at a time.
    Msgs sent() { return testing::drain(channel.second); }
};

TEST(AddFolder, AppendsAnAlwaysRootAndRequestsItsScan) {
    App app;
    const std::string a = app.folder("a"), b = app.folder("b");
    ASSERT_TRUE(roots::save_roots(app.paths(), {{a, RootPolicy::Excluded}, {b, RootPolicy::Once}}).ok());

    // Roots are matched without regard to a trailing slash, so the request for a + "/" turns the
    // stored entry a from Excluded to Always and adds no second entry. The scan message keeps the
    // spelling that was passed in, slash included.
    auto reply = add_folder(app.services(), {a + "/"});  // the excluded root, spelled with a slash
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, "null");
    EXPECT_EQ(app.stored(), (List{{a, RootPolicy::Always}, {b, RootPolicy::Once}}));
    EXPECT_EQ(app.sent(), (Msgs{"reload", "scan " + a + "/ always"}));
    // An always scan leaves no trace in the journal; that is kept for one-time requests.
    EXPECT_TRUE(app.requests.journal.keys.lock()->empty());
}

// Paths are compared exactly by letter, so "photos" does not take over the entry of "Photos". The
// older root keeps its once policy and only the new folder is scanned.
TEST(AddFolder, NamesDifferingOnlyInLetterCaseAreTwoFolders) {
    App app;
    const std::string upper = app.folder("Photos"), lower = app.folder("photos");
    ASSERT_TRUE(roots::save_roots(app.paths(), {{upper, RootPolicy::Once}}).ok());
    ASSERT_TRUE(add_folder(app.services(), {lower}).ok());
    EXPECT_EQ(app.stored(), (List{{upper, RootPolicy::Once}, {lower, RootPolicy::Always}}));
    EXPECT_EQ(app.sent(), (Msgs{"reload", "scan " + lower + " always"}));
}

// The four blocks show the order of work inside add_folder. The path and shutdown checks come
// before the save, so those refusals leave no list behind. The sender is locked and used after the
// save, so a failure there returns an error while the new root stays stored.
TEST(AddFolder, RefusalsLoseNothing) {
    {
        App app;  // a folder that does not exist
        const std::string missing = app.dir.file("missing");
        auto reply = add_folder(app.services(), {missing});
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "invalid args `path` for command `add_folder`: folder does not exist or is not a "
                                 "directory: \"" + missing + "\"");
        // The roots file itself must be absent, which is stricter than an empty list: the refusal
        // came before anything was written.
        EXPECT_FALSE(fs::exists(app.paths().roots_json));
        EXPECT_TRUE(app.sent().empty());
    }
    {
        App app;  // shutdown under way
        app.accepting = false;
        EXPECT_EQ(add_folder(app.services(), {app.folder("a")}).error(), "The app is preparing to close.");
        EXPECT_TRUE(app.stored().empty());
        EXPECT_TRUE(app.sent().empty());
    }
    {
        App app;  // poisoned sender lock: the list is stored, nothing is sent
        const std::string a = app.folder("a");
        // A poisoned lock stands for a task that failed while holding it. The command reports this
        // as an error and does not go on to use the sender.
        app.sender.poison();
        EXPECT_EQ(add_folder(app.services(), {a}).error(), "poisoned lock: another task failed inside");
        EXPECT_EQ(app.stored(), (List{{a, RootPolicy::Always}}));
        EXPECT_TRUE(app.sent().empty());
    }
    {
        App app;  // the scanner has ended
        const std::string a = app.folder("a");
        // With the receiver closed the lock can be taken but the send fails, so the error text
        // differs from the poisoned case. The root is stored in both.
        app.channel.second.close();
        EXPECT_EQ(add_folder(app.services(), {a}).error(), "sending on a closed channel");
        EXPECT_EQ(app.stored(), (List{{a, RootPolicy::Always}}));
    }
}

// The result follows the order of the second list and holds the entries that are new or have
// another policy, less the excluded ones. "/unchanged//" equals "/unchanged" once its trailing
// slashes are ignored, "/Case" and "/case" are different roots, and "/removed" is absent because
// only the second list is walked for results.
TEST(ChangedOrNewRoots, PicksNewAndChangedRootsButNeverExcludedOnes) {
    const List before = {{"/once-to-always", RootPolicy::Once},
                         {"/unchanged", RootPolicy::Always},
                         {"/to-excluded", RootPolicy::Always},
                         {"/removed", RootPolicy::Once},
                         {"/Case", RootPolicy::Once}};
    const List after = {{"/new", RootPolicy::Once},
                        {"/once-to-always", RootPolicy::Always},
                        {"/unchanged//", RootPolicy::Always},
                        {"/to-excluded", RootPolicy::Excluded},
                        {"/case", RootPolicy::Once},
                        {"/new-excluded", RootPolicy::Excluded}};
    EXPECT_EQ(changed_or_new_roots(before, after),
              (List{{"/new", RootPolicy::Once}, {"/once-to-always", RootPolicy::Always}, {"/case", RootPolicy::Once}}));
    // A list compared with itself has no changes, whatever policies it holds.
    EXPECT_TRUE(changed_or_new_roots(after, after).empty());
}

// Starts from four stored roots, a to d, and offers one request that puts a different kind of
// change on each folder. Folders e and f exist on disk but are not stored, so they count as new.
// args() is the request and want_stored() the list it must leave behind.
struct ApplyCase {
    App app;
    std::string a, b, c, d, e, f;
    ApplyCase() {
        a = app.folder("a"), b = app.folder("b"), c = app.folder("c"), d = app.folder("d"), e = app.folder("e"),
        f = app.folder("f");
        EXPECT_TRUE(roots::save_roots(app.paths(), {{a, RootPolicy::Once},
                                                    {b, RootPolicy::Always},
                                                    {c, RootPolicy::Always},
                                                    {d, RootPolicy::Once}})
                        .ok());
    }
    // a once→always, b always→excluded, c unchanged (spelled with a slash), d removed, e new once,
    // f new excluded.
    ApplyFolderManagerArgs args(bool force = false, bool defer = false) const {
        // The request is the complete new list, so leaving d out is what removes it. It names e
        // before a, while the tests expect the scan of a first: scans go out in stored order and
        // not in request order.
        return {{{e, RootPolicy::Once},
                 {a, RootPolicy::Always},
                 {b, RootPolicy::Excluded},
                 {c + "/", RootPolicy::Always},
                 {f, RootPolicy::Excluded}},
                force,
                defer};
    }
    List want_stored() const {
        // Sorted by path, with d gone and c back in its stored spelling without the slash.
        return {{a, RootPolicy::Always}, {b, RootPolicy::Excluded}, {c, RootPolicy::Always}, {e, RootPolicy::Once},
                {f, RootPolicy::Excluded}};
    }
};

// Without flags, the changed roots that are not excluded are scanned. Force adds c, which did not
// change, but still not the excluded b and f. Defer drops every scan, even together with force. In
// all four cases the list is saved, "reload" comes first and "library-changed" last.
TEST(ApplyFolderManager, RequestsTheScansTheFlagsAskFor) {
    struct Case {
        bool force, defer;
        std::vector<std::string> scans;  // names of the folders, with policy
    };
    const Case cases[] = {
        {false, false, {"a always", "e once"}},
        {true, false, {"a always", "c always", "e once"}},
        {true, true, {}},
        {false, true, {}},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case, since the command rewrites the stored roots and the
        // journal; a second run on the same one would find no changes left.
        ApplyCase t;
        auto reply = apply_folder_manager(t.app.services(), t.args(c.force, c.defer));
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(*reply, "null");
        EXPECT_EQ(t.app.stored(), t.want_stored());
        Msgs want = {"reload"};
        // Splits an entry such as "a always" into the folder name "a" and the rest " always",
        // giving "scan <dir>/a always". This works because the folder names are one letter long.
        for (const auto& s : c.scans) want.push_back("scan " + t.app.dir.file(s.substr(0, 1)) + s.substr(1));
        want.push_back("library-changed");
        EXPECT_EQ(t.app.sent(), want) << c.force << c.defer;
        // Only the requested one-time scan is journaled.
        const bool once_requested = !c.defer;
        // The journal is looked up by e, the one root in the request with the once policy.
        // Deferring must leave no entry, as no scan was asked for.
        EXPECT_EQ(t.app.requests.journal.keys.lock()->count(t.e), once_requested ? 1u : 0u);
    }
}

TEST(ApplyFolderManager, NewFoldersMustExistButStoredRootsMayBeUnplugged) {
    ApplyCase t;
    // Only paths missing from the stored list are checked on disk. As d is already stored, its
    // deleted folder is accepted, and because the request names d alone, a, b and c drop out of
    // the list.
    fs::remove(t.d);  // a stored root whose drive is gone can still be re-classified
    ASSERT_TRUE(apply_folder_manager(t.app.services(), {{{t.d, RootPolicy::Excluded}}, false, false}).ok());
    EXPECT_EQ(t.app.stored(), (List{{t.d, RootPolicy::Excluded}}));
    (void)t.app.sent();

    // This path is neither stored nor on disk, so the whole request is refused before saving. The
    // list from the first call must survive and the channel, drained just above, must stay empty.
    const std::string missing = t.app.dir.file("never-made");
    auto reply = apply_folder_manager(t.app.services(), {{{missing, RootPolicy::Always}}, false, false});
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find("invalid args `settings` for command `apply_folder_manager`: folder does not exist"),
              std::string::npos)
        << reply.error();
    EXPECT_EQ(t.app.stored(), (List{{t.d, RootPolicy::Excluded}}));
    EXPECT_TRUE(t.app.sent().empty());
}

TEST(ApplyFolderManager, FirstRefusedRequestEndsTheCommand) {
    ApplyCase t;
    // Creating a child below the journal's path turns that path into a directory, so the journal
    // file cannot be written there. Always requests do not touch the journal and still succeed.
    fs::create_directories(t.app.requests.journal.path + "/x");  // one-time requests cannot be journaled
    // Scans run in stored order, a (always) and then e (once). The request for e fails and ends
    // the command with an error, but the list was saved before the first scan and is not rolled
    // back.
    auto reply = apply_folder_manager(t.app.services(), t.args());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(t.app.stored(), t.want_stored());
    // The always request before it stands; no LibraryChanged follows.
    EXPECT_EQ(t.app.sent(), (Msgs{"reload", "scan " + t.a + " always"}));
}

// Shutdown is checked before the save, so the four seeded roots remain. The sender lock is taken
// after it, so there the new list is in place although no message went out.
TEST(ApplyFolderManager, ShutdownAndLockRefusals) {
    {
        ApplyCase t;
        t.app.accepting = false;
        EXPECT_EQ(apply_folder_manager(t.app.services(), t.args()).error(), "The app is preparing to close.");
        EXPECT_EQ(t.app.stored().size(), 4u);
        EXPECT_TRUE(t.app.sent().empty());
    }
    {
        ApplyCase t;
        t.app.sender.poison();
        EXPECT_EQ(apply_folder_manager(t.app.services(), t.args()).error(), "poisoned lock: another task failed inside");
        EXPECT_EQ(t.app.stored(), t.want_stored());
        EXPECT_TRUE(t.app.sent().empty());
    }
}

TEST(FolderManagerSettings, RepliesTheStoredList) {
    App app;
    // A data directory with no saved roots gives an empty array and no error.
    EXPECT_EQ(*folder_manager_settings(app.data_dir), "[]");
    // Saved with "/z" first but returned sorted by path. The quote inside the second path must
    // come out escaped, or the reply would not be valid JSON.
    ASSERT_TRUE(roots::save_roots(app.paths(), {{"/z", RootPolicy::Once}, {"/a\"q", RootPolicy::Excluded}}).ok());
    EXPECT_EQ(*folder_manager_settings(app.data_dir),
              R"([{"path":"/a\"q","policy":"excluded"},{"path":"/z","policy":"once"}])");
}

// Rows of the `root` table alone (no roots.json): the table's policy codes, sorted by path.
TEST(FolderManagerSettings, RootsInStoredOrderWithPolicyWords) {
    App app;
    {
        // The inner block closes this connection before the command opens the database for itself.
        auto conn = db::open_library_db(app.paths().library_db);
        ASSERT_TRUE(conn.ok());
        // Code 0 reads as excluded, 1 as once and 2 as always. The unknown code 7 is also read as
        // always, so such a root is kept and does not fail the list.
        ASSERT_TRUE(conn->exec("INSERT INTO root(path, policy) VALUES ('/z', 0), ('/b', 1), ('/a', 2), ('/c', 7)").ok());
    }
    auto json = folder_manager_settings(app.data_dir);
    ASSERT_TRUE(json.ok()) << json.error();
    EXPECT_EQ(*json, R"([{"path":"/a","policy":"always"},{"path":"/b","policy":"once"},)"
                     R"({"path":"/c","policy":"always"},{"path":"/z","policy":"excluded"}])");
}

TEST(FolderManagerSettings, AnUnreadableRootListFailsWithTheLoadersText) {
    App app;
    {
        auto conn = db::open_library_db(app.paths().library_db);
        ASSERT_TRUE(conn->exec("INSERT INTO root(path, policy) VALUES ('/a', 'always')").ok());
    }
    auto loaded = roots::load_roots(app.paths());
    ASSERT_FALSE(loaded.ok());  // a non-integer policy fails the read
    // The command must pass on the loader's own message unchanged, so the expected text is taken
    // from a direct load and not written out here.
    auto failed = folder_manager_settings(app.data_dir);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), loaded.error());

    testing::TempDir broken;  // library.db cannot be opened at all
    // A directory is put where the database file belongs, so opening it fails.
    fs::create_directories(data_paths(broken.path()).library_db);
    EXPECT_FALSE(folder_manager_settings(broken.path()).ok());
}

// Retrying works on the scanner and the journal alone. The roots file is never created here, and
// no "reload" is sent since the root list did not change.
TEST(RetrySetupScans, RequestsOneTimeScansAndLeavesTheRootsAlone) {
    App app;
    EXPECT_EQ(*retry_setup_scans(app.services(), {{}}), "null");
    EXPECT_TRUE(app.sent().empty());

    const std::string a = app.folder("a"), b = app.folder("b");
    // The third path is a again with a slash. It folds into the same key, so two scans are sent
    // and two keys are journaled.
    ASSERT_TRUE(retry_setup_scans(app.services(), {{a, b, a + "/"}}).ok());
    EXPECT_EQ(app.sent(), (Msgs{"scan " + a + " once", "scan " + b + " once"}));
    EXPECT_EQ(*app.requests.journal.keys.lock(), (scan::RootKeySet{a, b}));
    EXPECT_FALSE(fs::exists(app.paths().roots_json));

    // The good folder c stands before the missing one, yet nothing is sent. All paths are checked
    // before the first request, so a bad entry cannot leave half of the list requested.
    const std::string missing = app.dir.file("gone");
    EXPECT_EQ(retry_setup_scans(app.services(), {{app.folder("c"), missing}}).error(),
              "invalid args `paths` for command `retry_setup_scans`: folder does not exist or is not a directory: \"" +
                  missing + "\"");
    EXPECT_TRUE(app.sent().empty());

    app.accepting = false;
    EXPECT_EQ(retry_setup_scans(app.services(), {{a}}).error(), "The app is preparing to close.");
}

// Roots /L (always) with /L/ex excluded inside it, and /O (once); /N has no root.
struct PhotoLibrary {
    App app;
    db::Connection conn;
    std::map<std::string, std::int64_t> id;

    // Each row beside a1, a2 and c1 breaks one or more of the conditions for being listed, so a
    // wrong id in a reply points to the check that failed. The hidden folder lies under the always
    // root /L but is inserted with 0, so its h1.jpg must stay out even though a root governs it.
    PhotoLibrary() {
        EXPECT_TRUE(roots::save_roots(app.paths(), {{"/L", RootPolicy::Always},
                                                    {"/L/ex", RootPolicy::Excluded},
                                                    {"/O", RootPolicy::Once}})
                        .ok());
        conn = testing::open_test_library(app.data_dir);
        auto la = testing::insert_folder(conn, "/L/a");
        auto ex = testing::insert_folder(conn, "/L/ex/b", 0);
        auto oc = testing::insert_folder(conn, "/O/c");
        auto nd = testing::insert_folder(conn, "/N/d");
        auto hidden = testing::insert_folder(conn, "/L/hidden", 0);
        id["a1"] = testing::insert_media(conn, la, "a1.jpg");
        // The extension is matched without regard to letter case, so "JPG" meets the enabled
        // "jpg".
        id["a2"] = testing::insert_media(conn, la, "A2.JPG");
        id["video"] = testing::insert_media(conn, la, "v.mp4", 1);
        // Has an enabled extension but is stored as a video, so the extension alone does not make
        // a row a photo.
        id["video-jpg"] = testing::insert_media(conn, la, "v.jpg", 1);
        // Points to a1 as its original; duplicates are left out of the reply.
        id["dup"] = testing::insert_media(conn, la, "dup.jpg", 0, id["a1"]);
        id["disabled"] = testing::insert_media(conn, la, "r.raw");
        // This name and the next have no extension: "jpg" has no dot, and ".jpg" has nothing
        // before it.
        id["no-ext"] = testing::insert_media(conn, la, "jpg");
        id["dot-only"] = testing::insert_media(conn, la, ".jpg");
        // The byte after the dot is not valid UTF-8. The row must be skipped without making the
        // whole request fail.
        id["bad-utf8"] = testing::insert_media(conn, la, "x.\xff");
        id["b1"] = testing::insert_media(conn, ex, "b1.jpg");
        id["c1"] = testing::insert_media(conn, oc, "c1.heic");
        id["d1"] = testing::insert_media(conn, nd, "d1.jpg");
        id["h1"] = testing::insert_media(conn, hidden, "h1.jpg");
    }
    // Builds the expected reply text from short names, in the order given. An unknown name throws
    // from at() instead of adding a wrong id.
    std::string ids(std::initializer_list<const char*> names) {
        nlohmann::json out = nlohmann::json::array();
        for (auto n : names) out.push_back(id.at(n));
        return out.dump();
    }
};

TEST(PhotoIdsUnderRoots, PhotosOfGovernedManagedFoldersWithEnabledExtensions) {
    PhotoLibrary lib;
    struct Case {
        std::vector<std::string> paths;
        std::string want;
    };
    // Requested paths select folders at or below them, and the root governing each folder then
    // decides whether it counts. So "/" reaches everything but still yields no d1. Asking for "/O"
    // before "/L" gives the same ascending ids, so request order does not matter.
    const Case cases[] = {
        {{"/L"}, lib.ids({"a1", "a2"})},
        {{"/O", "/L"}, lib.ids({"a1", "a2", "c1"})},
        {{"/L/a"}, lib.ids({"a1", "a2"})},  // not a root itself
        {{"/L/ex"}, "[]"},
        {{"/N"}, "[]"},                     // no root governs it
        {{"/"}, lib.ids({"a1", "a2", "c1"})},
        {{"/Lx"}, "[]"},
    };
    for (const auto& c : cases) {
        auto reply = photo_ids_under_roots(lib.app.services(), {c.paths});
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(*reply, c.want) << c.paths.front();
    }

    *lib.app.extensions.lock() = {"PNG"};  // only png: none of the photos
    EXPECT_EQ(*photo_ids_under_roots(lib.app.services(), {{"/L"}}), "[]");
}

TEST(PhotoIdsUnderRoots, EmptyRequestTouchesNothingAndPoisonedExtensionsFail) {
    App app;
    EXPECT_EQ(*photo_ids_under_roots(app.services(), {{}}), "[]");
    // Not even the database file may be created, which shows that an empty request returns before
    // opening the library.
    EXPECT_FALSE(fs::exists(app.paths().library_db));

    PhotoLibrary lib;
    lib.app.extensions.poison();
    EXPECT_EQ(photo_ids_under_roots(lib.app.services(), {{"/L"}}).error(), "poisoned lock: another task failed inside");
}

TEST(PhotoIdsUnderRoots, MoreFoldersThanOneStatementCanBindAreAllRead) {
    App app;
    ASSERT_TRUE(roots::save_roots(app.paths(), {{"/big", RootPolicy::Always}}).ok());
    auto conn = testing::open_test_library(app.data_dir);
    // Above the number of parameters this SQLite accepts in one statement.
    const auto limit = sqlite3_limit(conn.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    const std::string folders = std::to_string(limit + 1);
    // The recursive query counts from 1 to limit + 1 and makes one folder row for each number,
    // which avoids thousands of separate inserts.
    ASSERT_TRUE(conn.exec("INSERT INTO folder(path, name, sort_key) "
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + folders + ") "
                          "SELECT '/big/' || i, i, '' FROM n")
                    .ok());
    // Puts a photo in folders 1, 1001, 2001 and so on, and in the last one. With a limit of 32766
    // the last folder is 32767, the one a query cut off at the limit would lose.
    ASSERT_TRUE(conn.exec("INSERT INTO media(folder_id, filename, kind, size, mtime, width, height) "
                          "SELECT id, 'p.jpg', 0, 1, 1, 1, 1 FROM folder WHERE id % 1000 = 1 OR id = " + folders)
                    .ok());
    std::vector<std::int64_t> want;
    auto st = conn.prepare("SELECT id FROM media ORDER BY id");
    while (*st->step() == db::Step::Row) want.push_back(st->column_int(0));
    // Guards against a test that passes on empty or nearly empty lists.
    ASSERT_GT(want.size(), 2u);

    auto reply = photo_ids_under_roots(app.services(), {{"/big"}});
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The ids must be in ascending order across the whole reply, not just within each part of the
    // split query.
    EXPECT_EQ(*reply, nlohmann::json(want).dump());
}

TEST(OptionScanHooks, LoadsRootsAndRequestsEachWithItsPolicy) {
    App app;
    const std::string a = app.folder("a"), b = app.folder("b");
    ASSERT_TRUE(roots::save_roots(app.paths(), {{a, RootPolicy::Once}, {b, RootPolicy::Always}}).ok());
    auto loaded = load_rescan_roots(app.data_dir);
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].policy, RootScanPolicy::Once);
    EXPECT_EQ((*loaded)[1].policy, RootScanPolicy::Always);

    // Once requests go through the journal and fail on its poisoned lock, while always requests do
    // not need it. Unlike apply_folder_manager, which stops at the first refusal, this hook
    // carries on, so b is still scanned after a was refused.
    app.requests.journal.keys.poison();  // the once request is refused; the next goes on
    request_rescans(app.services(), *loaded);
    EXPECT_EQ(app.sent(), (Msgs{"scan " + b + " always"}));
}

}  // namespace
}  // namespace kestil::app
