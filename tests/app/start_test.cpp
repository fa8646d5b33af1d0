// The start of the application: data directory and test mode, the single-instance
// lock, options at start, the test isolation check, the thumbnail read pool, and
// whole starts through run_app.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "app/core/data_dir.h"
#include "app/start/instance_lock.h"
#include "app/start/run_app.h"
#include "app/start/test_isolation.h"
#include "common/i18n.h"
#include "library/schema.h"
#include "library/thumb_read_pool.h"
#include "media/imaging/frame_source.h"
#include "media/video/ffmpeg_locate.h"
#include "tests/support/temp_dir.h"

using namespace kestil;
using namespace kestil::app;
using kestil::testing::TempDir;
namespace fs = std::filesystem;

namespace {

using Vars = std::map<std::string, std::string>;

// Checks the start in pieces first and then as whole runs of run_app. Environment variables come
// from a map through env_of, and TestTree supplies a directory layout that test mode accepts,
// which single tests then break in one place. The whole runs replace the shell's event loop with
// one that calls the set-up and the end hook and returns, so the result is the exit code and the
// files left on disk. Most tests work in fresh temporary directories, which keeps locks and
// databases apart.
EnvLookup env_of(Vars vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        // An unset variable gives nullopt and an empty one gives an empty string. The difference
        // matters: an empty ORMELA_LIB_DIR refuses the start, while an unset one lets the choice
        // go on to the next variable.
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// <tmp>/target/tests/run/{lib,media}, plus an outside folder; all canonical.
struct TestTree {
    TestTree() {
        // Resolved once here, because the temporary directory may itself be reached through a
        // link, and the tests compare canonical paths as plain text.
        base = fs::canonical(dir.path()).string();
        for (auto p : {"/target/tests/run/lib", "/target/tests/run/media/a", "/outside/lib"})
            fs::create_directories(base + p);
    }
    std::string target() const { return base + "/target"; }
    std::string root() const { return base + "/target/tests/run"; }
    std::string lib() const { return root() + "/lib"; }
    std::string media() const { return root() + "/media"; }
    // A complete environment that test mode accepts; tests copy it and change single entries.
    Vars env() const { return {{"ORMELA_TEST_ROOT", root()}, {"ORMELA_LIB_DIR", lib()}, {"ORMELA_TEST_MEDIA_ROOT", media()}}; }
    TempDir dir;
    std::string base;
};

// The system's text for error 2, ENOENT, as it is appended to the messages about missing
// directories.
const std::string kNoSuchFile = "No such file or directory (os error 2)";

}  // namespace

TEST(TestMode, EachRefusalHasItsMessage) {
    TestTree t;
    fs::create_directories(t.base + "/file-parent");
    { std::ofstream(t.base + "/target/a-file") << "x"; }
    struct Case {
        std::string what;
        Vars changes;  // applied over a valid environment; "" value with key "-X" removes X
        std::string target;
        std::string message;
    };
    // The rows change as little as they can, so that the message belongs to one particular check.
    // Where the test root moves outside, the library moves with it. The library path ending in
    // lib/.. differs from the root as text but resolves to it, so it is refused like the root
    // itself.
    const std::vector<Case> cases = {
        {"no lib dir", {{"-ORMELA_LIB_DIR", ""}}, t.target(), "ORMELA_LIB_DIR is required when ORMELA_TEST_ROOT is set"},
        {"no media root", {{"-ORMELA_TEST_MEDIA_ROOT", ""}}, t.target(), "ORMELA_TEST_MEDIA_ROOT is required in test mode"},
        {"no target", {}, t.base + "/missing", "repository target must be an existing directory: " + kNoSuchFile},
        {"target is a file", {}, t.base + "/target/a-file", "repository target must be a directory"},
        {"test root missing", {{"ORMELA_TEST_ROOT", t.base + "/target/none"}}, t.target(),
         "test root must be an existing directory: " + kNoSuchFile},
        {"empty test root", {{"ORMELA_TEST_ROOT", ""}}, t.target(), "test root must be an existing directory: " + kNoSuchFile},
        {"test root outside", {{"ORMELA_TEST_ROOT", t.base + "/outside"}, {"ORMELA_LIB_DIR", t.base + "/outside/lib"}},
         t.target(), "ORMELA_TEST_ROOT must be inside the repository target directory"},
        {"test root is a sibling with a longer name", {{"ORMELA_TEST_ROOT", t.base + "/target2"}}, t.target(),
         "test root must be an existing directory: " + kNoSuchFile},
        {"lib missing", {{"ORMELA_LIB_DIR", t.root() + "/nolib"}}, t.target(),
         "test library must be an existing directory: " + kNoSuchFile},
        {"lib equals root", {{"ORMELA_LIB_DIR", t.root()}}, t.target(), "ORMELA_LIB_DIR must be a child of ORMELA_TEST_ROOT"},
        {"lib equals root after resolving", {{"ORMELA_LIB_DIR", t.root() + "/lib/.."}}, t.target(),
         "ORMELA_LIB_DIR must be a child of ORMELA_TEST_ROOT"},
        {"lib outside", {{"ORMELA_LIB_DIR", t.base + "/outside/lib"}}, t.target(),
         "ORMELA_LIB_DIR must be a child of ORMELA_TEST_ROOT"},
        {"media missing", {{"ORMELA_TEST_MEDIA_ROOT", t.root() + "/nomedia"}}, t.target(),
         "test media root must be an existing directory: " + kNoSuchFile},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, so the changes of one case do not reach the next.
        Vars vars = t.env();
        for (const auto& [k, v] : c.changes) {
            if (k.front() == '-')
                vars.erase(k.substr(1));
            else
                vars[k] = v;
        }
        auto r = choose_start_location(env_of(vars), c.target);
        ASSERT_FALSE(r.ok()) << c.what;
        // The flag separates a test mode refusal from a normal one, for which the data directory
        // test expects false.
        EXPECT_TRUE(r.error().test_mode) << c.what;
        EXPECT_EQ(r.error().message, c.message) << c.what;
    }
}

TEST(TestMode, AcceptedRunUsesCanonicalPaths) {
    TestTree t;
    fs::create_directory_symlink(t.root(), t.base + "/target/link");
    Vars vars = t.env();
    vars["ORMELA_TEST_ROOT"] = t.base + "/target/link";  // resolved before the checks
    // Reaches the library through the link and with a slash at the end; the accepted path still
    // has to equal the plain canonical one.
    vars["ORMELA_LIB_DIR"] = t.base + "/target/link/lib/";
    auto r = choose_start_location(env_of(vars), t.target());
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->data_dir, t.lib());
    ASSERT_TRUE(r->test_paths.has_value());
    EXPECT_EQ(r->test_paths->library_dir, t.lib());
    EXPECT_EQ(r->test_paths->test_root, t.root());
    EXPECT_EQ(r->test_paths->media_root, t.media());
}

TEST(NormalMode, DataDirectoryChoice) {
    TempDir home;
    // The older directory name exists only below xdg-legacy. That row therefore keeps using it,
    // while the row with home itself as XDG_DATA_HOME gets the kestil directory.
    fs::create_directories(home.path() + "/xdg-legacy/ormela-vesk");
    struct Case {
        Vars vars;
        std::string data_dir;  // "" when refused
    };
    // ORMELA_LIB_DIR wins over the other variables: /x/y/../z is shortened to /x/z, and rel/lib is
    // joined to the working directory. A relative XDG_DATA_HOME is ignored in favour of HOME, and
    // with no variable at all the start is refused.
    const std::vector<Case> cases = {
        {{{"ORMELA_LIB_DIR", "/x/y/../z"}}, "/x/z"},
        {{{"ORMELA_LIB_DIR", "rel/lib"}, {"XDG_DATA_HOME", home.path()}}, "/work/cwd/rel/lib"},
        {{{"ORMELA_LIB_DIR", ""}}, ""},
        {{{"XDG_DATA_HOME", home.path() + "/xdg-legacy"}}, home.path() + "/xdg-legacy/ormela-vesk"},
        {{{"XDG_DATA_HOME", home.path()}}, home.path() + "/kestil"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/kestil"},
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/kestil"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // The working directory is passed in, so the relative case does not depend on where the
        // tests run. The target does not exist, and normal mode accepts that.
        auto r = choose_start_location(env_of(c.vars), "/unused", "/work/cwd");
        if (c.data_dir.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_FALSE(r.error().test_mode);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->data_dir, c.data_dir);
        EXPECT_FALSE(r->test_paths.has_value());
    }
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstEnds) {
    TempDir dir;
    {
        auto first = InstanceLock::acquire(dir.path());
        ASSERT_TRUE(first.ok()) << first.error();
        // Both attempts come from one process, so the lock has to keep out a second holder inside
        // the process as well as another process.
        auto second = InstanceLock::acquire(dir.path());
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error(), "another instance of Kestil is already running with the data directory " + dir.path());
        // Moving hands the lock over without a gap: the next attempt still fails, and the lock is
        // released when moved goes out of scope.
        InstanceLock moved = std::move(first).value();
        EXPECT_FALSE(InstanceLock::acquire(dir.path()).ok());
    }
    EXPECT_TRUE(InstanceLock::acquire(dir.path()).ok());
}

TEST(InstanceLock, UnusableLockFileIsReported) {
    TempDir dir;
    // A directory under the lock file's name makes the open fail with error 21, EISDIR, which must
    // not be reported as another running instance.
    fs::create_directory(dir.file(kInstanceLockFile));
    auto r = InstanceLock::acquire(dir.path());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cannot open the instance lock " + dir.file(kInstanceLockFile) + ": Is a directory (os error 21)");
}

// Runs the isolation check on a real library database in the test tree. Folders are rows inserted
// into it, while the roots come from a function passed to the check, so a test can supply any list
// or a failure without a root store.
class Isolation : public ::testing::Test {
protected:
    void SetUp() override {
        // Opening the library creates its tables, which add_folder relies on.
        paths = data_paths(t.lib());
        auto conn = db::open_library_db(paths.library_db);
        ASSERT_TRUE(conn.ok());
        library = std::move(conn).value();
        test_paths = TestPaths{t.lib(), t.root(), t.media()};
    }
    // Only the path matters to the check; the name and the sort key are fillers for the other
    // columns.
    void add_folder(const std::string& path) {
        auto st = library.prepare("INSERT INTO folder(path, name, sort_key) VALUES (?1, 'n', 'k')");
        st->bind(1, path);
        ASSERT_TRUE(st->run().ok());
    }
    Status check(std::vector<RootSetting> roots) {
        return check_test_isolation(test_paths, library, paths, [roots](const DataPaths&) -> Result<std::vector<RootSetting>> {
            return roots;
        });
    }
    // Declared first and so destroyed last: the library connection is closed before the directory
    // that holds its file is removed.
    TestTree t;
    DataPaths paths;
    db::Connection library;
    TestPaths test_paths;
};

TEST_F(Isolation, RootsAndFoldersMustBeExistingDirectoriesInsideTheMediaRoot) {
    add_folder(t.media() + "/a");
    // The media root itself is accepted as a root, not only the directories below it.
    EXPECT_TRUE(check({{t.media(), RootPolicy::Always}}).ok());

    auto outside = check({{t.base + "/outside", RootPolicy::Once}});
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error(), "registered test media path escapes ORMELA_TEST_MEDIA_ROOT: " + t.base + "/outside");

    add_folder(t.media() + "/gone");
    auto gone = check({});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "registered test media path must be an existing directory: " + kNoSuchFile);

    // The folder row for the missing directory is still in the library, yet the error is about the
    // roots: a failed read of the roots is reported ahead of any bad folder.
    auto roots_fail = check_test_isolation(test_paths, library, paths, [](const DataPaths&) -> Result<std::vector<RootSetting>> {
        return err("table is locked");
    });
    ASSERT_FALSE(roots_fail.ok());
    EXPECT_EQ(roots_fail.error(), "test roots read failed: table is locked");
}

TEST_F(Isolation, ALinkOutOfTheMediaRootIsCaught) {
    // As text the path lies inside the media root, and only resolving the link shows that it leads
    // out. The message names the registered path, not the place the link points to.
    fs::create_directory_symlink(t.base + "/outside", t.media() + "/escape");
    add_folder(t.media() + "/escape");
    auto r = check({});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "registered test media path escapes ORMELA_TEST_MEDIA_ROOT: " + t.media() + "/escape");
}

TEST(ThumbReadPool, EightConnectionsOrNoneWithoutTheFile) {
    TempDir dir;
    auto paths = data_paths(dir.path());
    // Without the file the pool is still a valid object, only with no connections in it. The next
    // line creates the database, after which the pool can be filled.
    EXPECT_TRUE(db::open_thumb_read_pool(paths.thumbs_db)->connections.empty());
    ASSERT_TRUE(db::open_thumb_cache_db(paths.thumbs_db).ok());
    auto pool = db::open_thumb_read_pool(paths.thumbs_db);
    ASSERT_EQ(pool->connections.size(), 8u);
    // Each connection sits behind its own lock and is used through the guard, which holds it until
    // the end of the test.
    auto guard = pool->connections[3]->lock();
    // The schema version equals the number of migrations, so the expected value follows when a
    // migration is added.
    EXPECT_EQ(*guard->query_int("PRAGMA user_version"), static_cast<std::int64_t>(db::thumb_cache_migrations().size()));
    // Read-only: a write fails.
    EXPECT_FALSE(guard->exec("DELETE FROM thumb").ok());
}

namespace {

// An event loop without windows: runs the set-up once and ends.
class NoWindows final : public shell::WindowControl {
public:
    Status try_show(const std::string&) override { return {}; }
    Status try_set_focus(const std::string&) override { return {}; }
    Status try_close(const std::string&) override { return {}; }
    // Every window label exists but none is visible; the calls that act on a window report success
    // and do nothing.
    bool exists(const std::string&) override { return true; }
    bool is_visible(const std::string&) override { return false; }
    void exit(int code) override {
        // The first exit code is kept and later ones are ignored, so a failure in the set-up
        // cannot be overwritten by a following exit with 0.
        if (!code_) code_ = code;
    }
    std::optional<int> code_;
};

// Drops every event, for runs in which only the exit code and the files matter.
class NoEvents final : public shell::EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

// Stands in for the shell's loop and keeps its order of calls: set-up first, then the end hook.
// Either hook may be empty and is then left out. With no exit requested the result is 0.
int loop_without_windows(const ShellStart&, shell::AppHooks hooks) {
    NoWindows windows;
    NoEvents events;
    if (hooks.on_setup) hooks.on_setup(windows, events);
    if (hooks.on_loop_ended) hooks.on_loop_ended();  // before `windows` and `events` go
    return windows.code_.value_or(0);
}

StartEnvironment env_without_windows(EnvLookup env, std::string target) {
    StartEnvironment start{std::move(env), std::move(target)};
    // The only replaced part; everything run_app does before and after the loop is the real code.
    start.event_loop = loop_without_windows;
    return start;
}

}  // namespace

TEST(RunApp, NormalStartCreatesTheDatabasesAndEndsWithoutAShell) {
    TempDir dir;
    // Neither deep nor data exists yet, so the start has to create the parent directory too.
    const std::string data = dir.path() + "/deep/data";
    StartEnvironment start = env_without_windows(env_of({{"ORMELA_LIB_DIR", data}}), "/unused");
    EXPECT_EQ(run_app({}, start), 0);
    EXPECT_TRUE(fs::exists(data + "/library.db"));
    EXPECT_TRUE(fs::exists(data + "/thumbs.db"));
    struct stat st{};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    // The mask removes the file type bits and leaves the permissions: only the owner may read,
    // write or enter the data directory.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RunApp, AStartHandsFfmpegToTheImageCode) {
    TempDir dir;
    EXPECT_EQ(run_app({}, env_without_windows(env_of({{"ORMELA_LIB_DIR", dir.path()}}), "/unused")), 0);
    // A condition on the machine, not on the start: without an installed ffmpeg the next
    // expectation would say nothing about the handover.
    ASSERT_TRUE(video::locate_ffmpeg().has_value()) << "the test machine has ffmpeg";
    EXPECT_TRUE(imaging::frame_source()->located());
}

TEST(RunApp, RefusalsEndWithTheirExitCodes) {
    TempDir dir;
    // No event loop is replaced in these two runs, because both are refused before one is needed.
    // A test root without a library directory is a test mode refusal; an empty library directory
    // in normal mode is a fatal start.
    EXPECT_EQ(run_app({}, {env_of({{"ORMELA_TEST_ROOT", dir.path()}}), dir.path()}), kExitTestRefused);
    EXPECT_EQ(run_app({}, {env_of({{"ORMELA_LIB_DIR", ""}}), "/unused"}), kExitFatalStart);

    // The lock is held by the test itself, so the run sees the directory as taken, with an exit
    // code different from the fatal one.
    auto held = InstanceLock::acquire(dir.path());
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(run_app({}, env_without_windows(env_of({{"ORMELA_LIB_DIR", dir.path()}}), "/unused")), kExitAlreadyRunning);
}

TEST(RunApp, AStartAfterAnUpdateWaitsForTheOldProcessToEnd) {
    TempDir dir;
    // Kept in an optional so that the thread can release the lock with reset at a chosen moment.
    std::optional<InstanceLock> old_process(std::move(InstanceLock::acquire(dir.path())).value());
    std::thread old_process_ends([&] {
        // Long enough for run_app to meet the held lock first. It then has to wait for the release
        // and end with 0 instead of the code for a running instance.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        old_process.reset();
    });
    EXPECT_EQ(run_app({"--after-update"}, env_without_windows(env_of({{"ORMELA_LIB_DIR", dir.path()}}), "/unused")), 0);
    old_process_ends.join();
    // Without the mark, a held lock refuses at once.
    auto held = InstanceLock::acquire(dir.path());
    ASSERT_TRUE(held.ok());
    // The waiting form gives up after its time limit: held lives to the end of the test, so 120 ms
    // pass and the result is an error.
    EXPECT_FALSE(InstanceLock::acquire_within(dir.path(), std::chrono::milliseconds(120)).ok());
}

TEST(RunApp, AnUnusableUpdateSettingRefusesTheStart) {
    TempDir dir;
    // The directory is usable, so the refusal comes from the update host, which carries a path
    // after the host name.
    EXPECT_EQ(run_app({}, env_without_windows(env_of({{"ORMELA_LIB_DIR", dir.path()},
                                                      {"ORMELA_UPDATE_HOST", "downloads.example/path"}}),
                                              "/unused")),
              kExitFatalStart);
}

TEST(RunApp, ALibraryThatCannotOpenFailsTheSetUp) {
    TempDir dir;
    fs::create_directory(dir.file("library.db"));  // a directory where the database belongs
    EXPECT_EQ(run_app({}, env_without_windows(env_of({{"ORMELA_LIB_DIR", dir.path()}}), "/unused")), kExitFatalStart);
    // The library is opened before the thumbnail cache, so a failure there leaves no new cache
    // file behind.
    EXPECT_FALSE(fs::exists(dir.file("thumbs.db")));
}

// The thumbnail cache is derived: a damaged one is set aside and the start goes on with a new one,
// in either mode; the user's library.db is never set aside.
TEST(RunApp, ADamagedThumbnailCacheIsSetAsideAndTheStartGoesOn) {
    // 8192 equal bytes lack the header that SQLite expects, so neither database can be opened from
    // them.
    const std::string garbage(8192, 'x');
    {
        TempDir dir;
        std::ofstream(dir.file("thumbs.db"), std::ios::binary) << garbage;
        EXPECT_EQ(run_app({}, env_without_windows(env_of({{"ORMELA_LIB_DIR", dir.path()}}), "/unused")), 0);
        std::ifstream aside(dir.file("thumbs.db.unreadable"), std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(aside), {}) == garbage) << "the damaged bytes are kept";
        // Opened read-only, so this check cannot create or migrate the cache itself; the version
        // it finds was written by the start.
        auto cache = db::open_read_only(dir.file("thumbs.db"));
        ASSERT_TRUE(cache.ok());
        EXPECT_EQ(*cache->query_int("PRAGMA user_version"), static_cast<std::int64_t>(db::thumb_cache_migrations().size()));
    }
    {
        // The same damage in test mode, where the set-aside file lies in the isolated library
        // directory.
        TestTree t;
        std::ofstream(data_paths(t.lib()).thumbs_db, std::ios::binary) << garbage;
        EXPECT_EQ(run_app({}, env_without_windows(env_of(t.env()), t.target())), 0);
        EXPECT_TRUE(fs::exists(data_paths(t.lib()).thumbs_db + ".unreadable"));
    }
    {
        // The same bytes in library.db end the start instead. The content is compared as well,
        // because a file that merely still exists could have been emptied or rebuilt.
        TempDir dir;
        std::ofstream(dir.file("library.db"), std::ios::binary) << garbage;
        EXPECT_EQ(run_app({}, env_without_windows(env_of({{"ORMELA_LIB_DIR", dir.path()}}), "/unused")), kExitFatalStart);
        EXPECT_FALSE(fs::exists(dir.file("library.db.unreadable")));
        std::ifstream kept(dir.file("library.db"), std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(kept), {}) == garbage) << "the library is untouched";
    }
}

TEST(RunApp, TestModeStartsOnlyWithAnIsolatedLibrary) {
    TestTree t;
    // The first run creates the library, and with no folders registered there is nothing that
    // could break the isolation.
    EXPECT_EQ(run_app({}, env_without_windows(env_of(t.env()), t.target())), 0);
    {
        auto conn = db::open_library_db(data_paths(t.lib()).library_db);
        // /etc is an existing directory, so the second run is refused for its place outside the
        // media root and not for being missing. The block closes this connection before that run.
        ASSERT_TRUE(conn->exec("INSERT INTO folder(path, name, sort_key) VALUES ('/etc', 'etc', 'etc')").ok());
    }
    EXPECT_EQ(run_app({}, env_without_windows(env_of(t.env()), t.target())), kExitTestRefused);
}

TEST(RunApp, HelperSwitchIsItsOwnMode) {
    // A value is the exit code of the helper mode, here 2. No value means that the switch is
    // absent and the arguments belong to a normal start.
    EXPECT_EQ(run_fast_index_helper({"--ntfs-index-helper"}), 2);
    EXPECT_FALSE(run_fast_index_helper({}).has_value());
    EXPECT_FALSE(run_fast_index_helper({"--serve-http"}).has_value());
}
