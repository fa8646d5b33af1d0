// The page's start-up config, the benchmark report and the test-mode identity.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/commands/diagnostic_commands.h"
#include "app/commands/register.h"
#include "library/schema.h"
#include "tests/support/temp_dir.h"

using namespace kestil;
using namespace kestil::app;
using kestil::testing::TempDir;

namespace {

// The lambda holds its own copy of the list, so the loader can outlive the caller's vector and
// gives the same roots on every call, whatever paths it is handed.
RootsLoader fixed_roots(std::vector<RootSetting> roots) {
    return [roots](const DataPaths&) -> Result<std::vector<RootSetting>> { return roots; };
}

// The counterpart of fixed_roots: loading fails on every call with exactly this text, so a test
// can see whether the code under test swallows the error or passes it on.
RootsLoader failing_roots(std::string text) {
    return [text](const DataPaths&) -> Result<std::vector<RootSetting>> { return err(text); };
}

// Leaving test empty means the state is not in test mode. The data folder and the report path both
// hang off dir, so one TempDir is enough for a test.
std::unique_ptr<AppState> make_state(const std::string& dir, RootsLoader roots, bool bench = false,
                                     std::optional<TestPaths> test = std::nullopt) {
    AppStateInit init;
    init.data_dir = dir;
    init.load_roots = std::move(roots);
    init.bench = bench;
    init.test_paths = std::move(test);
    // Only the path is set here. The results folder is not created, so a test that expects a
    // written report has to make it first.
    init.report_file = dir + "/results/scroll-results.txt";
    return std::make_unique<AppState>(std::move(init));
}

// Binary mode keeps line ends as they were written. A file that cannot be opened reads as an empty
// string, so absence has to be checked separately with exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string read_stream(std::FILE* f) {
    // Going back to the start is also what C requires between writing a stream and reading it. The
    // loop then reads up to end of file, after which further writes would be appended.
    std::rewind(f);
    std::string out;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    return out;
}

// Keeps a variable that is set but empty apart from one that is absent: the first gives "", the
// second nullopt. The identity test depends on that difference.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace

TEST(Config, ListsEveryRootWithTheStartFlags) {
    // All three policies are used because excluded roots are listed too. The byte 0xFF cannot
    // occur in UTF-8, so the third path must come out as /c followed by U+FFFD, the bytes EF BF
    // BD.
    auto state = make_state("/d", fixed_roots({{"/a", RootPolicy::Once}, {"/b", RootPolicy::Excluded},
                                               {"/c\xff", RootPolicy::Always}}),
                            true);
    // Built from the real list so the test holds whether that list is empty or not. The last
    // character is '[' only before the first name, so a and b give ["a","b"] with no leading
    // comma.
    std::string unavailable = ",\"unavailable\":[";
    for (auto name : unavailable_commands()) unavailable += (unavailable.back() == '[' ? "\"" : ",\"") + std::string(name) + "\"";
    unavailable += "]";
    // The last brace closes the whole config object, so this piece has to come at the end of the
    // expected text.
    const std::string no_source = R"(,"auto_tag_model":{"source":"none","folder":null,"host":null,"bytes":null}})";
    const auto no_env = env_of({});
    EXPECT_EQ(frontend_config_json(*state, no_env),
              "{\"bench\":true,\"interactive_throttle\":false,\"roots\":[\"/a\",\"/b\",\"/c\xEF\xBF\xBD\"]" + unavailable +
                  no_source);
    // A failure to load the roots does not fail the config: the page still gets a complete object,
    // with an empty roots list and no error text.
    auto broken = make_state("/d", failing_roots("database is locked"));
    EXPECT_EQ(frontend_config_json(*broken, no_env),
              R"({"bench":false,"interactive_throttle":false,"roots":[])" + unavailable + no_source);
}

// What a preparation would do with the settings: copy from a folder that holds the weights, else
// download from a pinned address, else nothing (it stops and says so).
TEST(Config, TellsWhereAPreparationWouldTakeTheModelFrom) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("with"));
    std::filesystem::create_directories(dir.file("without"));
    // One byte is enough, since the folder only has to contain a file of this name. The "without"
    // folder exists but lacks it, which separates a missing folder from missing weights.
    std::ofstream(dir.file("with/model.safetensors")) << "x";
    const std::string pinned = std::string(64, 'a');
    struct Case {
        std::map<std::string, std::string> env;
        std::string model;
    };
    // The fourth case shows the fallback: the folder has no weights, so the pinned address is
    // used, and its host loses "user@" but keeps port 8443. The later cases each break one
    // condition: no checksum, an ftp address, or a size that is not a number.
    const Case cases[] = {
        {{}, R"({"source":"none","folder":null,"host":null,"bytes":null})"},
        {{{"ORMELA_AUTO_TAG_MODEL_SOURCE", dir.file("with")}},
         R"({"source":"folder","folder":")" + dir.file("with") + R"(","host":null,"bytes":null})"},
        {{{"ORMELA_AUTO_TAG_MODEL_SOURCE", dir.file("without")}}, R"({"source":"none","folder":null,"host":null,"bytes":null})"},
        {{{"ORMELA_AUTO_TAG_MODEL_SOURCE", dir.file("without")},
          {"ORMELA_AUTO_TAG_MODEL_URL", "https://user@models.example:8443/m/model.safetensors?x=1"},
          {"ORMELA_AUTO_TAG_MODEL_SHA256", pinned},
          {"ORMELA_AUTO_TAG_MODEL_SIZE", "1610612736"}},
         R"({"source":"download","folder":null,"host":"models.example:8443","bytes":1610612736})"},
        // A download that is not pinned, or not http(s), is refused by the worker.
        {{{"ORMELA_AUTO_TAG_MODEL_URL", "https://models.example/m"}, {"ORMELA_AUTO_TAG_MODEL_SIZE", "10"}},
         R"({"source":"none","folder":null,"host":null,"bytes":null})"},
        {{{"ORMELA_AUTO_TAG_MODEL_URL", "ftp://models.example/m"},
          {"ORMELA_AUTO_TAG_MODEL_SHA256", pinned},
          {"ORMELA_AUTO_TAG_MODEL_SIZE", "10"}},
         R"({"source":"none","folder":null,"host":null,"bytes":null})"},
        {{{"ORMELA_AUTO_TAG_MODEL_URL", "https://models.example/m"},
          {"ORMELA_AUTO_TAG_MODEL_SHA256", pinned},
          {"ORMELA_AUTO_TAG_MODEL_SIZE", "ten"}},
         R"({"source":"none","folder":null,"host":null,"bytes":null})"},
    };
    auto state = make_state("/d", fixed_roots({}));
    for (const auto& c : cases) {
        const auto json = frontend_config_json(*state, env_of(c.env));
        const auto at = json.find(R"("auto_tag_model":)");
        // Has to stop the test here, because the offsets below would wrap around if find had
        // returned npos.
        ASSERT_NE(at, std::string::npos) << json;
        // The key with its quotes and colon is 17 characters long, and the final brace of the
        // config is dropped as well. With at = 10 and a size of 100, substr(27, 72) ends at index
        // 98 and leaves out the brace at 99.
        EXPECT_EQ(json.substr(at + 17, json.size() - at - 18), c.model) << json;
    }
}

TEST(Report, OnlyBenchModeWritesAndTheLineIsCleaned) {
    TempDir dir;
    // Reporting does not create this folder itself, as the next test shows, so the file check
    // below needs it made beforehand.
    std::filesystem::create_directories(dir.file("results"));
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);

    auto normal = make_state(dir.path(), fixed_roots({}), false);
    record_report(*normal, "ignored", out);
    EXPECT_EQ(read_stream(out), "");
    EXPECT_FALSE(std::filesystem::exists(normal->report_file));

    auto bench = make_state(dir.path(), fixed_roots({}), true);
    record_report(*bench, "{\"fps\":59.8}", out);
    // An empty report still counts: it gives a bare prefix on the stream and an empty line in the
    // file.
    record_report(*bench, "", out);
    // Line feed, carriage return, escape, delete, tab and U+0085 (C2 85) are removed, while the
    // printable "[31m" and the two-byte last letter stay. The literal is split because a hex
    // escape would otherwise take the following d as another digit.
    record_report(*bench, "a\nb\r\x1b[31mc\x7f\xc2\x85" "d\tе", out);
    EXPECT_EQ(read_stream(out), "[report] {\"fps\":59.8}\n[report] \n[report] ab[31mcdе\n");
    // The file holds the same three lines without the "[report] " prefix, so later reports are
    // added after earlier ones.
    EXPECT_EQ(read_file(bench->report_file), "{\"fps\":59.8}\n\nab[31mcdе\n");
    std::fclose(out);
}

TEST(Report, MissingResultsFolderStillPrintsAndCreatesNothing) {
    TempDir dir;
    std::FILE* out = std::tmpfile();
    auto bench = make_state(dir.path(), fixed_roots({}), true);
    record_report(*bench, "x", out);
    EXPECT_EQ(read_stream(out), "[report] x\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("results")));
    std::fclose(out);
}

TEST(Report, TextIsCappedAtACharacterBoundary) {
    // One byte is left below the cap, but the next character needs three. It must be dropped
    // whole, since cutting inside it would leave broken UTF-8.
    std::string long_text(kMaxReportBytes - 1, 'a');
    long_text += "日本";  // the first 3-byte character would cross the cap
    auto clean = sanitize_report_text(long_text);
    EXPECT_EQ(clean, std::string(kMaxReportBytes - 1, 'a'));
    EXPECT_EQ(sanitize_report_text(std::string("ok\xff", 3)), "ok\xEF\xBF\xBD");
}

class TestIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        // Gives the data folder a real library at the path the state will look in. The last test
        // uses a second folder without this step to get the open failure.
        auto conn = db::open_library_db(data_paths(dir.path()).library_db);
        ASSERT_TRUE(conn.ok());
        library = std::move(conn).value();
    }
    void add_folder(const std::string& path) {
        // Name and sort key are the same for all rows, so they cannot decide the order in which
        // the paths are reported.
        auto st = library.prepare("INSERT INTO folder(path, name, sort_key) VALUES (?1, 'n', 'k')");
        ASSERT_TRUE(st.ok());
        st->bind(1, path);
        ASSERT_TRUE(st->run().ok());
    }
    // Declared before the connection because members are destroyed in reverse order, so the
    // library is closed before its folder object goes away.
    TempDir dir;
    db::Connection library;
    TestPaths test{"/lib", "/t", "/t/media"};
};

TEST_F(TestIdentity, RefusedOutsideTestModeEvenWithAHealthyLibrary) {
    auto state = make_state(dir.path(), fixed_roots({}), false, std::nullopt);
    auto r = test_library_identity_json(*state, env_of({}), 42);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "test_library_identity is only available in test mode");
}

TEST_F(TestIdentity, ReportsThisInstanceInTestMode) {
    // Inserted in reverse, z before a, so the expected a, z order cannot come from insertion.
    add_folder("/t/media/z");
    add_folder("/t/media/a");
    auto state = make_state(dir.path(), fixed_roots({{"/t/media", RootPolicy::Always}}), false, test);
    // An empty variable is reported as "", but one that is not valid UTF-8 is reported as null,
    // just like an absent one. Roots in the config are treated differently: there the bad byte is
    // replaced.
    auto r = test_library_identity_json(*state, env_of({{"WEBVIEW2_USER_DATA_FOLDER", ""},
                                                        {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "bad\xff"}}),
                                        42);
    ASSERT_TRUE(r.ok()) << r.error();
    // library_dir is the state's data folder, not the "/lib" given in the test paths, so it shows
    // which library this instance really has open.
    EXPECT_EQ(*r, "{\"process_id\":42,\"library_dir\":\"" + dir.path() +
                      "\",\"registered_roots\":[\"/t/media\"],\"folder_paths\":[\"/t/media/a\",\"/t/media/z\"],"
                      "\"test_root\":\"/t\",\"media_root\":\"/t/media\",\"webview2_user_data_folder\":\"\","
                      "\"webview2_additional_browser_arguments\":null}");
}

TEST_F(TestIdentity, EmptyLibraryAndReadFailures) {
    auto state = make_state(dir.path(), fixed_roots({}), false, test);
    auto empty = test_library_identity_json(*state, env_of({}), 1);
    ASSERT_TRUE(empty.ok());
    EXPECT_NE(empty->find("\"registered_roots\":[],\"folder_paths\":[]"), std::string::npos);
    EXPECT_NE(empty->find("\"webview2_user_data_folder\":null"), std::string::npos);

    // Unlike the config, the identity does not hide a roots failure: the loader's text comes back
    // unchanged as the error.
    auto roots_fail = make_state(dir.path(), failing_roots("roots broke"), false, test);
    auto r = test_library_identity_json(*roots_fail, env_of({}), 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "roots broke");

    // No library was ever created in this folder. The read must fail with SQLite's own message
    // instead of answering with empty lists.
    TempDir no_library;
    auto missing = make_state(no_library.path(), fixed_roots({}), false, test);
    auto m = test_library_identity_json(*missing, env_of({}), 1);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), "unable to open database file");
}
