// The option commands against a real options database and fake neighbouring services.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/options/formats.h"
#include "app/options/option_commands.h"
#include "app/options/options_json.h"
#include "app/options/options_store.h"
#include "common/i18n.h"
#include "common/poison_mutex.h"
#include "library/sqlite.h"
#include "locale_guard.h"
#include "tests/support/temp_dir.h"

namespace kestil::app {
namespace {

using nlohmann::json;

// Records what set_app_options asks of the rest of the application.
struct FakeServices {
    bool accepting = true;
    // Holds either a list or an error, so a test can also play a root list that cannot be read.
    // Empty by default.
    Result<std::vector<RescanRoot>> roots = std::vector<RescanRoot>{};
    // One entry per call of the hook, which tells one request for three roots apart from three
    // requests.
    std::vector<std::vector<RescanRoot>> scan_batches;
    std::vector<AppOptions> face_applied;
    int people_changed = 0;

    // The functions capture this object by address, so they must not outlive it; the fixture
    // builds a new set for each call.
    OptionCommandHooks hooks() {
        return {[this] { return accepting; },
                [this](const AppOptions& o) { face_applied.push_back(o); },
                [this] { ++people_changed; },
                [this] { return roots; },
                [this](const std::vector<RescanRoot>& r) { scan_batches.push_back(r); }};
    }
};

// Holds a temporary directory, the options state and the fake services for one test. The guard is
// the first member, so it saves the locale before the constructor body switches to Japanese and
// restores it after the other members are gone.
struct Fixture {
    testing::LocaleGuard locale;
    testing::TempDir dir;
    OptionsState state;
    FakeServices fake;

    // The starting record goes straight into the live state and is not saved. The database file
    // therefore does not exist until a command stores something, which several tests use as proof
    // that nothing was written.
    explicit Fixture(AppOptions start = default_app_options(), std::optional<std::string> warning = {})
        : state(dir.path(), StartupOptions{std::move(start), std::move(warning)}) {
        (void)i18n::set_locale("ja");
    }
    std::string db() const { return options_db_path(dir.path()); }
    // Returns a copy, so the lock is released before the caller compares the record or runs the
    // next command.
    AppOptions live() { return *state.live.lock(); }
    Result<std::string> set(const AppOptions& o, bool defer = false, std::optional<std::string> exclude = {}) {
        return set_app_options(state, fake.hooks(), SetAppOptionsArgs{o, defer, std::move(exclude)});
    }
};

// The usual change in these tests: it shortens the list of enabled extensions, so on top of being
// stored it is enough to cause a rescan.
AppOptions with_raw_off() {
    AppOptions o = default_app_options();
    o.formats.raw = false;
    return o;
}

TEST(GetAppOptions, RepliesRecordWarningAndSetupFlag) {
    {
        Fixture f;
        // Compared as text rather than parsed, which also pins the key order and the explicit null
        // for a missing warning.
        EXPECT_EQ(*get_app_options(f.state),
                  R"({"options":)" + serialize_app_options(default_app_options()) +
                      R"(,"warning":null,"setup_explicitly_completed":false})");
    }
    // The columns are started, completed and the expected flag. Completed alone is not enough: the
    // flag needs both.
    const std::vector<std::tuple<bool, bool, bool>> setup = {
        {true, false, false}, {false, true, false}, {true, true, true}};
    for (auto [started, completed, explicitly] : setup) {
        AppOptions o = default_app_options();
        o.setup_started = started;
        o.setup_completed = completed;
        // The quotes in the warning would break the reply if they were pasted in without escaping.
        Fixture f(o, "warned \"here\"");
        auto reply = json::parse(*get_app_options(f.state));
        EXPECT_EQ(reply["setup_explicitly_completed"], explicitly);
        EXPECT_EQ(reply["warning"], "warned \"here\"");
        EXPECT_EQ(reply["options"]["setup_started"], started);
    }
}

TEST(GetAppOptions, PoisonedLockAnswersWithDefaults) {
    // Starts from a record that differs from the defaults, so the reply cannot be mistaken for the
    // live one. Reading falls back to defaults on a poisoned lock, while the setters fail.
    Fixture f(with_raw_off());
    f.state.live.poison();
    auto reply = get_app_options(f.state);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(json::parse(*reply)["options"], json::parse(serialize_app_options(default_app_options())));
}

TEST(SetAppOptions, StoresAndAppliesEverything) {
    Fixture f(default_app_options(), "load warning");
    AppOptions next = default_app_options();
    // Each changed setting has its own visible effect: the locale shows in messages,
    // detect_duplicates in the atomic flag, the threshold in the record given to the face hook,
    // and video in the enabled extensions.
    next.locale = "en";
    next.detect_duplicates = false;
    next.face_group_threshold = 40;
    next.formats.video = false;

    auto reply = f.set(next);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, serialize_app_options(next));
    EXPECT_EQ(*load_app_options(f.db()), next);
    EXPECT_EQ(f.live(), next);
    EXPECT_EQ(*f.state.enabled_extensions.lock(), enabled_extensions(next));
    EXPECT_FALSE(f.state.detect_duplicates.load());
    // A successful full save clears the warning left from loading; the narrow setters below keep
    // it.
    EXPECT_FALSE(*f.state.load_warning.lock());
    EXPECT_EQ(json::parse(*get_app_options(f.state))["warning"], nullptr);
    ASSERT_EQ(f.fake.face_applied.size(), 1u);
    EXPECT_EQ(f.fake.face_applied[0], next);
    EXPECT_EQ(f.fake.people_changed, 1);
    // The new locale reaches every later message.
    EXPECT_EQ(i18n::tr("app.shutdown_in_progress"), "The app is preparing to close.");
}

TEST(SetAppOptions, PeopleChangedFollowsEverySuccess) {
    Fixture f;
    // The record equals the live one both times, so the hook follows successful calls and not
    // actual differences.
    ASSERT_TRUE(f.set(default_app_options()).ok());
    ASSERT_TRUE(f.set(default_app_options()).ok());
    EXPECT_EQ(f.fake.people_changed, 2);
}

struct RescanCase {
    const char* name;
    AppOptions start;
    AppOptions next;
    bool defer;
    std::optional<std::string> exclude;
    std::vector<std::string> expected;  // "path:policy" in request order; empty: no request at all
};

// A policy other than Once or Always is shown as excluded, so an excluded root that slipped into a
// request would be visible in the comparison.
std::string describe(const RescanRoot& r) {
    const char* policy = r.policy == RootScanPolicy::Once     ? ":once"
                         : r.policy == RootScanPolicy::Always ? ":always"
                                                              : ":excluded";
    return r.path + policy;
}

// What counts is the resulting list of enabled extensions, not which switches moved. A request
// keeps the order of the root list and leaves out roots with the Excluded policy as well as the
// one root named by the caller.
TEST(SetAppOptions, RescansRootsWhenEnabledFormatsChange) {
    const AppOptions d = default_app_options();
    AppOptions locale_only = d;
    locale_only.locale = "en";
    // Both records leave tif and tiff out, through different switches.
    AppOptions tiff_by_group = d;
    tiff_by_group.formats.tiff = false;
    AppOptions tiff_one_by_one = d;
    tiff_one_by_one.formats.tif = tiff_one_by_one.formats.tiff_ext = false;
    const std::vector<std::string> all = {"/p/b:always", "/p/a:once", "/p/d:always"};
    const std::vector<RescanCase> cases = {
        {"formats changed", d, with_raw_off(), false, {}, all},
        {"formats switched back on", with_raw_off(), d, false, {}, all},
        {"deferred", d, with_raw_off(), true, {}, {}},
        {"excluded root given with trailing slashes", d, with_raw_off(), false, "/p/a//",
         {"/p/b:always", "/p/d:always"}},
        {"letter case counts", d, with_raw_off(), false, "/P/A", all},
        {"other setting only", d, locale_only, false, {}, {}},
        {"switches differ, list does not", tiff_one_by_one, tiff_by_group, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.start);
        // The roots are deliberately not in alphabetical order, so a request that sorted them
        // would fail. /p/c is excluded by policy and appears in no expected list.
        f.fake.roots = std::vector<RescanRoot>{{"/p/b", RootScanPolicy::Always},
                                               {"/p/c", RootScanPolicy::Excluded},
                                               {"/p/a", RootScanPolicy::Once},
                                               {"/p/d", RootScanPolicy::Always}};
        auto reply = f.set(c.next, c.defer, c.exclude);
        ASSERT_TRUE(reply.ok()) << reply.error();
        // Checked in the deferred row too: deferring holds back the scan request, not the new
        // options.
        EXPECT_EQ(f.live(), c.next);
        // No batch may exist at all here; a hook call with an empty list would count as a failure.
        if (c.expected.empty()) {
            EXPECT_TRUE(f.fake.scan_batches.empty());
        } else {
            // Stops the row if there is not exactly one batch, because the loop below reads the
            // first element.
            ASSERT_EQ(f.fake.scan_batches.size(), 1u);
            std::vector<std::string> got;
            for (const auto& r : f.fake.scan_batches[0]) got.push_back(describe(r));
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(SetAppOptions, UnreadableRootListSkipsTheRescanButSucceeds) {
    Fixture f;
    f.fake.roots = err(std::string("roots file is broken"));
    // By the time the root list is needed the options are in place, so its error does not turn the
    // call into a failure, and the people hook still runs.
    ASSERT_TRUE(f.set(with_raw_off()).ok());
    EXPECT_TRUE(f.fake.scan_batches.empty());
    EXPECT_EQ(f.fake.people_changed, 1);
}

// What must stay as it was when set_app_options fails.
void expect_nothing_changed(Fixture& f, const AppOptions& live_before) {
    EXPECT_FALSE(std::filesystem::exists(f.db()));
    // Japanese is what the fixture set. The failing tests ask for another locale, so a switch made
    // too early would show here.
    EXPECT_EQ(i18n::process_locale_code(), "ja");
    EXPECT_EQ(f.live(), live_before);
    EXPECT_EQ(*f.state.enabled_extensions.lock(), enabled_extensions(live_before));
    EXPECT_TRUE(f.fake.face_applied.empty());
    EXPECT_TRUE(f.fake.scan_batches.empty());
    EXPECT_EQ(f.fake.people_changed, 0);
}

TEST(SetAppOptions, RefusedRecordChangesNothing) {
    Fixture f;
    AppOptions bad = with_raw_off();
    // One unsupported value refuses the whole record: the valid change to the raw formats is
    // dropped with it.
    bad.locale = "de";
    auto reply = f.set(bad);
    ASSERT_FALSE(reply.ok());
    // The text is Japanese because the fixture's locale still applies; the rejected one has no
    // influence on it.
    EXPECT_EQ(reply.error(), "表示言語は日本語または英語を選んでください");
    expect_nothing_changed(f, default_app_options());
}

TEST(SetAppOptions, ShutdownRefusesButNarrowSettersStillWork) {
    Fixture f;
    f.fake.accepting = false;
    AppOptions next = with_raw_off();
    next.locale = "en";
    auto reply = f.set(next);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "アプリ終了の準備中です");
    expect_nothing_changed(f, default_app_options());

    // The narrow setters are given the state alone and no hooks, so they cannot ask whether the
    // application still accepts work. They succeed during the shutdown and also store their
    // change.
    EXPECT_TRUE(set_thumbnail_label(f.state, {"tags"}).ok());
    EXPECT_TRUE(set_media_sort(f.state, {MediaSort::Size, true}).ok());
    EXPECT_EQ(f.live().ui.thumbnail_label, "tags");
}

TEST(SetAppOptions, FailedSaveChangesNothing) {
    Fixture f;
    std::filesystem::create_directory(f.db());  // the store cannot open a directory
    AppOptions next = with_raw_off();
    next.locale = "en";
    auto reply = f.set(next);
    ASSERT_FALSE(reply.ok());
    // The directory has to go first, since the check below expects nothing at the database path.
    // The removal would throw if the failed save had left files inside.
    std::filesystem::remove(f.db());
    expect_nothing_changed(f, default_app_options());
}

TEST(SetAppOptions, PoisonedLocksFailWithTheLockText) {
    {
        Fixture f;
        // The live lock is needed before anything is stored, so this failure leaves no database
        // file.
        f.state.live.poison();
        auto reply = f.set(with_raw_off());
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), kPoisonedLockText);
        EXPECT_FALSE(std::filesystem::exists(f.db()));
    }
    {
        // The record is already stored; the live record and what follows stay as they were.
        Fixture f;
        f.state.enabled_extensions.poison();
        auto reply = f.set(with_raw_off());
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), kPoisonedLockText);
        EXPECT_EQ(*load_app_options(f.db()), with_raw_off());
        // After this failure the stored and the live record differ: raw formats are off in the
        // database and still on in memory.
        EXPECT_EQ(f.live(), default_app_options());
        EXPECT_EQ(f.fake.people_changed, 0);
    }
}

TEST(NarrowSetters, ChangeOneSettingAndStoreIt) {
    AppOptions start = with_raw_off();
    // A setting neither setter touches; it must come through both saves unchanged, as must the raw
    // switch.
    start.setup_pending_roots = {"/photos"};
    Fixture f(start, "kept warning");
    auto label = set_thumbnail_label(f.state, {"resolution"});
    ASSERT_TRUE(label.ok()) << label.error();
    auto sort = set_media_sort(f.state, {MediaSort::Rating, true});
    ASSERT_TRUE(sort.ok()) << sort.error();

    AppOptions want = start;
    want.ui.thumbnail_label = "resolution";
    want.ui.media_sort = MediaSort::Rating;
    want.ui.reverse_sort = true;
    // The second reply also contains the label from the first call, because each setter starts
    // from the current live record rather than from the one loaded at startup.
    EXPECT_EQ(*sort, serialize_app_options(want));
    EXPECT_EQ(f.live(), want);
    EXPECT_EQ(*load_app_options(f.db()), want);
    // The first star reaches the value behind the lock, the second the text in the optional.
    EXPECT_EQ(**f.state.load_warning.lock(), "kept warning");
}

TEST(NarrowSetters, UnsupportedLabelIsRefusedAndNothingStored) {
    Fixture f;
    // Labels are matched by exact case: "tags" is accepted in other tests, "Tags" is not.
    auto reply = set_thumbnail_label(f.state, {"Tags"});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "サムネイルの説明方法が未対応です");
    EXPECT_FALSE(std::filesystem::exists(f.db()));
    EXPECT_EQ(f.live().ui.thumbnail_label, "none");
}

TEST(NarrowSetters, PoisonedLockFails) {
    Fixture f;
    f.state.live.poison();
    EXPECT_EQ(set_thumbnail_label(f.state, {"tags"}).error(), kPoisonedLockText);
    EXPECT_EQ(set_media_sort(f.state, {MediaSort::Added, false}).error(), kPoisonedLockText);
    EXPECT_FALSE(std::filesystem::exists(f.db()));
}

// After a failed load the live record is what could be read; saving a change keeps it.
TEST(SetAppOptions, SaveAfterFailedLoadKeepsWhatWasReadable) {
    // This test builds its own state without the fixture, so it guards the locale itself.
    testing::LocaleGuard guard;
    testing::TempDir dir;
    {
        // Writes the database by hand, because the commands could not store the policy word
        // "weekly" that makes the load fail.
        auto conn = db::Connection::open(options_db_path(dir.path()), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(conn->exec("CREATE TABLE preferences (id INTEGER PRIMARY KEY, json TEXT);"
                               "INSERT INTO preferences VALUES (1, "
                               "'{\"update_policy\":\"weekly\",\"slideshow\":{\"interval_seconds\":42},"
                               "\"setup_completed\":true,\"setup_started\":true}')")
                        .ok());
    }
    auto start = load_startup_options(dir.path());
    // A failed load still returns ok with a usable record; the problem is reported through the
    // warning.
    ASSERT_TRUE(start.ok() && start->warning);
    OptionsState state(dir.path(), *start);
    // Any successful save would do here: it writes the whole live record, not just the label.
    ASSERT_TRUE(set_thumbnail_label(state, {"tags"}).ok());

    auto stored = load_app_options(options_db_path(dir.path()));
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored->slideshow.interval_seconds, 42u);
    EXPECT_TRUE(stored->setup_completed);
    // The one value that could not be read is replaced by "automatic", while the interval of 42
    // and the setup flag from the same JSON survive.
    EXPECT_EQ(stored->update_policy, "automatic");
    EXPECT_EQ(stored->ui.thumbnail_label, "tags");
    // The old database is not lost: a file with this suffix sits beside the new one.
    EXPECT_TRUE(std::filesystem::exists(options_db_path(dir.path()) + ".unreadable"));
}

TEST(OptionArgs, ReadingTheCallArguments) {
    struct Case {
        const char* name;
        const char* args;
        int which;          // 0 set_app_options, 1 set_thumbnail_label, 2 set_media_sort
        std::string error;  // the whole text; empty when the read succeeds
    };
    auto invalid = [](const char* key, const char* command, const std::string& reason) {
        return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason;
    };
    // Wraps its reason in the general form, so command and key appear twice: for label the text is
    // "invalid args `label` for command `set_thumbnail_label`: command set_thumbnail_label missing
    // required key label".
    auto missing = [&](const char* key, const char* command) {
        return invalid(key, command, "command " + std::string(command) + " missing required key " + key);
    };
    // Null and a missing key are different errors for label and options, while the two optional
    // keys of set_app_options accept null as not given. Unknown keys beside options are ignored,
    // unknown fields inside it are refused. Where a reason comes from a nested reader, the row
    // calls that reader instead of repeating its text.
    const std::vector<Case> cases = {
        {"options only", R"({"options":{}})", 0, ""},
        {"nulls read as none", R"({"options":[],"deferRescan":null,"excludeRescanRoot":null,"other":1})", 0, ""},
        {"options missing", R"({"deferRescan":true})", 0, missing("options", "set_app_options")},
        {"options null", R"({"options":null})", 0,
         invalid("options", "set_app_options", "invalid type: null, expected struct AppOptions")},
        {"options with unknown field", R"({"options":{"theme":"x"}})", 0,
         invalid("options", "set_app_options", read_app_options(json::parse(R"({"theme":"x"})")).error())},
        {"deferRescan not a boolean", R"({"options":{},"deferRescan":"yes"})", 0,
         invalid("deferRescan", "set_app_options", "invalid type: string \"yes\", expected a boolean")},
        {"excludeRescanRoot not text", R"({"options":{},"excludeRescanRoot":3})", 0,
         invalid("excludeRescanRoot", "set_app_options", "invalid type: integer `3`, expected a string")},
        {"label", R"({"label":"tags"})", 1, ""},
        {"label missing", R"({})", 1, missing("label", "set_thumbnail_label")},
        {"label null", R"({"label":null})", 1,
         invalid("label", "set_thumbnail_label", "invalid type: null, expected a string")},
        {"label not text", R"({"label":1})", 1,
         invalid("label", "set_thumbnail_label", "invalid type: integer `1`, expected a string")},
        {"sort", R"({"mediaSort":"added","reverseSort":false})", 2, ""},
        {"sort as object", R"({"mediaSort":{"rating":null},"reverseSort":true})", 2, ""},
        {"sort word with capital", R"({"mediaSort":"Added","reverseSort":false})", 2,
         invalid("mediaSort", "set_media_sort", read_media_sort(json("Added")).error())},
        {"sort null", R"({"mediaSort":null,"reverseSort":false})", 2,
         invalid("mediaSort", "set_media_sort", "invalid type: null, expected string or map")},
        {"reverseSort missing", R"({"mediaSort":"added"})", 2, missing("reverseSort", "set_media_sort")},
        {"reverseSort not a boolean", R"({"mediaSort":"added","reverseSort":0})", 2,
         invalid("reverseSort", "set_media_sort", "invalid type: integer `0`, expected a boolean")},
        {"args not an object", R"([])", 2, missing("mediaSort", "set_media_sort")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json args = json::parse(c.args);
        // Stays empty when the read succeeds, which keeps success apart from an error with empty
        // text.
        std::optional<std::string> error;
        if (c.which == 0) {
            if (auto r = read_set_app_options_args(args); !r) error = r.error();
        } else if (c.which == 1) {
            if (auto r = read_set_thumbnail_label_args(args); !r) error = r.error();
        } else {
            if (auto r = read_set_media_sort_args(args); !r) error = r.error();
        }
        if (c.error.empty()) {
            // The message after the shift is evaluated only if the check fails, so the empty
            // optional is not dereferenced on success.
            EXPECT_FALSE(error) << *error;
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, c.error);
        }
    }
    // The table looks at errors alone; this part checks that accepted arguments land in the right
    // fields.
    auto full = read_set_app_options_args(
        json::parse(R"({"options":{"locale":"en"},"deferRescan":true,"excludeRescanRoot":"/p"})"));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->options.locale, "en");
    EXPECT_TRUE(full->defer_rescan);
    EXPECT_EQ(full->exclude_rescan_root, "/p");
    // The object form with a null value means the same as the plain word "rating".
    auto sort = read_set_media_sort_args(json::parse(R"({"mediaSort":{"rating":null},"reverseSort":true})"));
    EXPECT_EQ(sort->media_sort, MediaSort::Rating);
    EXPECT_TRUE(sort->reverse_sort);
}

// Trailing slashes are ignored on either side, so "/p/a///" equals "/p/a/". Case and the rest of
// the path must match exactly, and the root "/" still equals itself.
TEST(PathsEqualNormalized, TrailingSeparatorsAndCase) {
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"/p/a", "/p/a", true},   {"/p/a/", "/p/a", true}, {"/p/a///", "/p/a/", true},
        {"/p/A", "/p/a", false},  {"/p/a", "/p/ab", false}, {"/", "/", true},
        {"/p/a\\", "/p/a", false},  // a backslash is part of a Linux file name
    };
    for (auto [a, b, same] : cases) EXPECT_EQ(paths_equal_normalized(a, b), same) << a << " vs " << b;
}

}  // namespace
}  // namespace kestil::app
