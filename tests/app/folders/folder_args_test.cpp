// The folder-manager commands' argument readers: accepted forms and the error texts the page sees.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/folders/folder_args.h"

namespace kestil::app {
namespace {

using nlohmann::json;
using roots::RootPolicy;
using roots::RootSetting;

// Compares whole messages, so any change of wording in a reader fails here. Each text names the
// key, then the command, then the reason; for a bad list element the reason starts with its
// zero-based position.
TEST(FolderArgs, RefusalsNameKeyCommandAndReason) {
    // `command` both selects the reader in the loop below and appears inside `error`; `args` is
    // JSON text that must parse.
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {"add_folder", "{}", "invalid args `path` for command `add_folder`: command add_folder missing required key path"},
        {"add_folder", "null", "invalid args `path` for command `add_folder`: command add_folder missing required key path"},
        {"add_folder", R"({"path":3})", "invalid args `path` for command `add_folder`: invalid type: integer `3`, expected a string"},
        {"add_folder", R"({"path":null})", "invalid args `path` for command `add_folder`: invalid type: null, expected a string"},
        {"add_folder", R"({"path":"photos"})", "invalid args `path` for command `add_folder`: not an absolute path: \"photos\""},
        {"add_folder", R"({"path":""})", "invalid args `path` for command `add_folder`: not an absolute path: \"\""},
        {"add_folder", R"({"path":"/a\u0000b"})", "invalid args `path` for command `add_folder`: path contains a NUL character"},
        {"apply_folder_manager", R"({"forceScan":true})",
         "invalid args `settings` for command `apply_folder_manager`: command apply_folder_manager missing required key settings"},
        {"apply_folder_manager", R"({"settings":{}})",
         "invalid args `settings` for command `apply_folder_manager`: invalid type: map, expected a sequence"},
        {"apply_folder_manager", R"({"settings":[{"path":"/a","policy":"weekly"}]})",
         "invalid args `settings` for command `apply_folder_manager`: entry 0: unknown variant `weekly`, expected one of "
         "`once`, `always`, `excluded`"},
        {"apply_folder_manager", R"({"settings":[["/a","once"],{"policy":"once"}]})",
         "invalid args `settings` for command `apply_folder_manager`: entry 1: missing field `path`"},
        {"apply_folder_manager", R"({"settings":[{"path":"/a"}]})",
         "invalid args `settings` for command `apply_folder_manager`: entry 0: missing field `policy`"},
        {"apply_folder_manager", R"({"settings":[["/a"]]})",
         "invalid args `settings` for command `apply_folder_manager`: entry 0: invalid length 1, expected struct "
         "RootSetting with 2 elements"},
        {"apply_folder_manager", R"({"settings":[{"path":"/a","policy":{"once":null,"always":null}}]})",
         "invalid args `settings` for command `apply_folder_manager`: entry 0: invalid value: map, expected map with a "
         "single key"},
        {"apply_folder_manager", R"({"settings":[{"path":"/a","policy":1}]})",
         "invalid args `settings` for command `apply_folder_manager`: entry 0: invalid type: integer `1`, expected "
         "string or map"},
        {"apply_folder_manager", R"({"settings":[{"path":"rel","policy":"once"}]})",
         "invalid args `settings` for command `apply_folder_manager`: entry 0: not an absolute path: \"rel\""},
        {"apply_folder_manager", R"({"settings":[],"forceScan":"yes"})",
         "invalid args `forceScan` for command `apply_folder_manager`: invalid type: string \"yes\", expected a boolean"},
        {"apply_folder_manager", R"({"settings":[],"deferScan":1})",
         "invalid args `deferScan` for command `apply_folder_manager`: invalid type: integer `1`, expected a boolean"},
        {"retry_setup_scans", R"({"paths":"/a"})",
         "invalid args `paths` for command `retry_setup_scans`: invalid type: string \"/a\", expected a sequence"},
        {"retry_setup_scans", R"({"paths":["/a",5]})",
         "invalid args `paths` for command `retry_setup_scans`: entry 1: invalid type: integer `5`, expected a string"},
        {"photo_ids_under_roots", "{}",
         "invalid args `paths` for command `photo_ids_under_roots`: command photo_ids_under_roots missing required key paths"},
        {"photo_ids_under_roots", R"({"paths":["a/b"]})",
         "invalid args `paths` for command `photo_ids_under_roots`: entry 0: not an absolute path: \"a/b\""},
    };
    for (const auto& c : cases) {
        const json args = json::parse(c.args);
        const std::string command = c.command;
        // Stays empty if a row's command matches none of the comparisons below. Since no row
        // expects an empty text, a mistyped command fails instead of passing unnoticed. A new
        // command needs its own comparison here as well as its rows.
        std::string error;
        // error() is read without asking ok() first, so this table is only for arguments the
        // reader refuses; accepted forms belong in the next test.
        if (command == "add_folder") error = read_add_folder_args(args).error();
        if (command == "apply_folder_manager") error = read_apply_folder_manager_args(args).error();
        if (command == "retry_setup_scans") error = read_retry_setup_scans_args(args).error();
        if (command == "photo_ids_under_roots") error = read_photo_ids_under_roots_args(args).error();
        // Several rows share a command, so the arguments are printed to show which one failed.
        EXPECT_EQ(error, c.error) << c.args;
    }
}

// The lenient side of the readers: which shapes count as equal, which keys may be absent and what
// is ignored.
TEST(FolderArgs, AcceptedForms) {
    // One list mixes the three accepted spellings of an entry: an object with its keys in any
    // order and an unknown key `x`, a two-element array of path then policy, and an object whose
    // policy is a map with a single key and a null value. The unknown top-level key is passed over
    // too.
    auto apply = read_apply_folder_manager_args(json::parse(
        R"({"settings":[{"x":1,"policy":"once","path":"/a"},["/b","always"],{"path":"/c","policy":{"excluded":null}}],
            "forceScan":null,"deferScan":true,"unknown":[1]})"));
    // Stops the test on a refusal, since the lines below read through `apply`, and prints the
    // reader's reason.
    ASSERT_TRUE(apply.ok()) << apply.error();
    // The entries keep the order they had in the JSON, whatever spelling each one used.
    EXPECT_EQ(apply->settings, (std::vector<RootSetting>{
                                   {"/a", RootPolicy::Once}, {"/b", RootPolicy::Always}, {"/c", RootPolicy::Excluded}}));
    // A null flag reads as false, unlike the string "yes", which the table above shows being
    // refused.
    EXPECT_FALSE(apply->force_scan);
    EXPECT_TRUE(apply->defer_scan);

    // An empty list is a valid value for `settings`, and both flags are false when their keys are
    // absent.
    auto bare = read_apply_folder_manager_args(json::parse(R"({"settings":[]})"));
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare->force_scan || bare->defer_scan);

    // The path comes back exactly as given: the trailing slash is kept, and the extra key does no
    // harm.
    EXPECT_EQ(read_add_folder_args(json::parse(R"({"path":"/p/","extra":0})"))->path, "/p/");
    // An empty list is accepted and stays empty; it is not treated like a missing key.
    EXPECT_EQ(read_retry_setup_scans_args(json::parse(R"({"paths":[]})"))->paths, std::vector<std::string>{});
    EXPECT_EQ(read_photo_ids_under_roots_args(json::parse(R"({"paths":["/x","/y"]})"))->paths,
              (std::vector<std::string>{"/x", "/y"}));
}

}  // namespace
}  // namespace kestil::app
