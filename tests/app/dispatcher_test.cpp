// Routing, argument checks and run modes of the command dispatcher, over the whole
// command table.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <thread>

#include "app/commands/diagnostic_commands.h"
#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/dispatch/dispatcher.h"
#include "tests/app/command_args.h"
#include "tests/app/fakes.h"
#include "tests/support/temp_dir.h"

using namespace kestil;
using namespace kestil::app;
using nlohmann::json;
using kestil::testing::valid_args;

namespace {

// The backquoted words, in the order the error message lists them. Only valid for arguments of
// kind Word, since a.words is dereferenced. A word type that is not in the map makes at() throw,
// so a new type needs its line here.
std::string words_list(const ArgSpec& a) {
    std::map<std::string_view, std::string> lists{
        {"RootPolicy", "`once`, `always`, `excluded`"},
        {"ExportMetadataMode", "`keep`, `without_location`, `none`"},
        {"ReviewStatus", "`suggested`, `accepted`, `rejected`"},
        {"MediaSort", "`taken_at`, `added`, `filename`, `size`, `rating`"},
        {"DuplicateAction", "`exclude`, `trash`"},
    };
    return lists.at(a.words->type_name);
}

// A value of the wrong type for each kind, and the reason the page must see.
std::pair<json, std::string> wrong_value(const ArgSpec& a) {
    // Some values have the wrong JSON type and others the right type but a bad range: 300 is above
    // the u8 limit of 255, -1 is below zero, and 2147483648 is one more than the largest i32.
    switch (a.kind) {
        case ArgKind::Int: return {"1", "invalid type: string \"1\", expected i64"};
        case ArgKind::U8: return {300, "invalid value: integer `300`, expected u8"};
        case ArgKind::U32: return {-1, "invalid value: integer `-1`, expected u32"};
        case ArgKind::I32: return {2147483648LL, "invalid value: integer `2147483648`, expected i32"};
        case ArgKind::Bool: return {1, "invalid type: integer `1`, expected a boolean"};
        case ArgKind::Text: return {5, "invalid type: integer `5`, expected a string"};
        // The list itself is fine and one element is wrong, so the reason names the element, 1.5,
        // and the element type. TextList below takes the other route and replaces the list with a
        // plain string.
        case ArgKind::IntList: return {json::array({1.5}), "invalid type: floating point `1.5`, expected i64"};
        case ArgKind::TextList: return {"a", "invalid type: string \"a\", expected a sequence"};
        case ArgKind::Record: return {"x", "invalid type: string \"x\", expected struct " + std::string(a.record)};
        case ArgKind::RecordList:
            return {json::array({3}), "invalid type: integer `3`, expected struct " + std::string(a.record)};
        case ArgKind::Word: return {"Nope", "unknown variant `Nope`, expected one of " + words_list(a)};
        // The path is valid and only the policy is unknown, so the reason must come from inside
        // the nested record and list the policy words.
        case ArgKind::RootSettings:
            return {json::parse(R"([{"path":"/p","policy":"weekly"}])"),
                    "unknown variant `weekly`, expected one of `once`, `always`, `excluded`"};
    }
    // Reached only for a kind without a case above. The empty reason then will not match a real
    // message, so a new kind shows up as a failing test.
    return {nullptr, ""};
}

// The frame that argument errors share. An empty reason leaves just the part up to and including
// ": ", which the option test at the end uses as a prefix.
std::string invalid(std::string_view key, std::string_view command, const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

// The real command table with no application state registered. Argument errors can be tested this
// way because they are reported before the state is asked for. The dispatcher is built from
// services and pool, so both must be declared ahead of it.
struct ProductionDispatcher {
    AppServices services;
    BlockingPool pool{4};
    Dispatcher dispatcher{build_command_registry().value(), services, pool};
    // Takes parsed JSON and sends its text. Input that is not valid JSON, or that repeats a key,
    // cannot pass through here and must go to dispatcher.invoke directly.
    shell::CommandReply call(std::string_view name, const json& args, std::string_view window = "main") {
        return dispatcher.invoke(window, name, args.dump());
    }
};

}  // namespace

// The 79 page commands of the first release, and list_face_failures.
TEST(CommandTable, HasTheEightyCommandsWithTheirRunModes) {
    auto specs = page_commands();
    ASSERT_EQ(specs.size(), 80u);
    std::set<std::string_view> names;
    int sync = 0, async = 0, in_line = 0;
    for (const auto& s : specs) {
        // insert reports false in second when the name was already there, so a duplicate is
        // reported by name.
        EXPECT_TRUE(names.insert(s.name).second) << s.name;
        EXPECT_GE(s.name.size(), 4u) << s.name;
        // Lengths run from 4 to 29, with none of 5, 27 or 28. A new command whose name has one of
        // those lengths, or falls outside the range, fails here and needs these lines changed
        // along with the count.
        EXPECT_LE(s.name.size(), 29u) << s.name;
        EXPECT_NE(s.name.size(), 5u) << s.name;
        EXPECT_NE(s.name.size(), 27u) << s.name;
        EXPECT_NE(s.name.size(), 28u) << s.name;
        // Each comparison adds 0 or 1, so the three counters together must reach the table's 80
        // entries.
        sync += s.runs == Runs::Sync;
        async += s.runs == Runs::Async;
        in_line += s.runs == Runs::Inline;
        // Compares addresses, not contents: the lookup must return the table's own entry and not a
        // copy of it.
        EXPECT_EQ(find_page_command(s.name), &s);
    }
    // prepare_update_install unpacks the release, so it runs on the blocking pool.
    EXPECT_EQ(find_page_command("prepare_update_install")->runs, Runs::Async);
    // The three totals add up to 80. Moving one command to another run mode therefore changes two
    // of these numbers.
    EXPECT_EQ(sync, 35);
    EXPECT_EQ(in_line, 5);
    EXPECT_EQ(async, 40);
}

TEST(CommandTable, ProductionRegistryAnswersEveryCommandExactlyOnce) {
    auto registry = build_command_registry();
    ASSERT_TRUE(registry.ok()) << registry.error();
    // No name is without a handler, and the loop below shows that none accepts a second one.
    // Together that makes exactly one handler for each command.
    EXPECT_TRUE(registry->missing().empty());
    // A second registration of any name is refused, so no subsystem can shadow another.
    for (const auto& s : page_commands())
        EXPECT_FALSE(registry->add(s.name, [](CommandCall&) { return null_reply(); }).ok()) << s.name;
    // This registry is empty, so the refusal cannot be about a duplicate: a name has to be in the
    // command table to be registered at all.
    EXPECT_FALSE(CommandRegistry().add("no_such_command", [](CommandCall&) { return null_reply(); }).ok());
}

TEST(Dispatcher, UnknownNamesAreNotFound) {
    ProductionDispatcher d;
    // Near misses of real names: other case, a trailing space or newline, one letter short, a
    // hyphen for an underscore, and a 30-character name made by adding X to a 29-character one.
    // Matching must be exact, without trimming or folding.
    for (std::string name : {"Config", "config ", "confi", "", "gri", "retry_failed_video_thumbnailsX", "GRID",
                             "set-rating", "startup_ready\n"}) {
        auto reply = d.call(name, json::object());
        EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Error) << name;
        // The name is echoed just as it came, newline included. The empty name therefore gives two
        // spaces in a row.
        EXPECT_EQ(reply.body, "Command " + name + " not found");
    }
}

TEST(Dispatcher, MissingRequiredKeysAreNamedForEveryCommand) {
    ProductionDispatcher d;
    for (const auto& spec : page_commands()) {
        for (const auto& a : spec.args) {
            // An absent optional key is legal, so removing it would not produce an error.
            if (a.optional) continue;
            // Built anew for each key, so the removed one is the only problem and must be the one
            // named.
            json args = valid_args(spec);
            args.erase(std::string(a.key));
            auto reply = d.call(spec.name, args);
            EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Error);
            EXPECT_EQ(reply.body, invalid(a.key, spec.name,
                                          "command " + std::string(spec.name) + " missing required key " +
                                              std::string(a.key)));
        }
    }
}

TEST(Dispatcher, WrongTypesAreRejectedForEveryArgumentOfEveryCommand) {
    ProductionDispatcher d;
    for (const auto& spec : page_commands()) {
        for (const auto& a : spec.args) {
            json args = valid_args(spec);
            // Optional arguments are not skipped here: they may be absent, but a value of the
            // wrong type is still refused. The other arguments stay valid, so the message can only
            // be about this one.
            auto [value, reason] = wrong_value(a);
            args[std::string(a.key)] = value;
            auto reply = d.call(spec.name, args);
            EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Error) << spec.name << " " << a.key;
            EXPECT_EQ(reply.body, invalid(a.key, spec.name, reason));
        }
    }
}

TEST(Dispatcher, UnavailableCommandsAnswerTheirOneErrorAfterTheArgumentsPass) {
    // Every command has its owner in this build, so the list may be empty; a name listed again
    // while its subsystem is missing must still read its arguments first.
    ProductionDispatcher d;
    for (auto name : unavailable_commands()) {
        const CommandSpec* spec = find_page_command(name);
        ASSERT_NE(spec, nullptr) << name;
        // The arguments must be valid here, because an argument error would be reported before the
        // answer that the command is unavailable.
        auto reply = d.call(name, valid_args(*spec));
        EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Error);
        EXPECT_EQ(reply.body, std::string("`").append(name).append("` is not available in this build"));
    }
}

TEST(Dispatcher, ArgumentReadingEdgeCases) {
    ProductionDispatcher d;
    // The arguments are raw text because some cases cannot be held in a json object: the empty
    // string, a lone brace, and objects with a repeated key, of which a parsed object would keep
    // just one.
    struct Case {
        std::string command;
        std::string args;
        std::string error;
    };
    // The numbers sit just past their limits: 9223372036854775808 is 2^63, one above i64,
    // -2147483649 is one below i32, and 4294967296 is 2^32. A float is refused for an integer even
    // when it is whole: 1e2 is read as 100.0. Empty text and an array count as having no keys,
    // while "{" is not JSON and so names no argument.
    const std::vector<Case> cases = {
        {"set_rating", R"({"ids":[1],"rating":300})", invalid("rating", "set_rating", "invalid value: integer `300`, expected u8")},
        {"set_rating", R"({"rating":3})", invalid("ids", "set_rating", "command set_rating missing required key ids")},
        // With two problems the first argument in table order decides.
        {"set_rating", R"({"ids":"x"})", invalid("ids", "set_rating", "invalid type: string \"x\", expected a sequence")},
        {"media_info", R"({"id":1.0})", invalid("id", "media_info", "invalid type: floating point `1.0`, expected i64")},
        {"media_info", R"({"id":1e2})", invalid("id", "media_info", "invalid type: floating point `100.0`, expected i64")},
        {"media_info", R"({"id":9223372036854775808})",
         invalid("id", "media_info", "invalid value: integer `9223372036854775808`, expected i64")},
        {"media_info", R"({"id":null})", invalid("id", "media_info", "invalid type: null, expected i64")},
        {"rotate", R"({"ids":[1],"delta":-2147483649})", invalid("delta", "rotate", "invalid value: integer `-2147483649`, expected i32")},
        {"export", R"({"ids":[1],"dir":"/d","max":4294967296,"quality":90})",
         invalid("max", "export", "invalid value: integer `4294967296`, expected u32")},
        {"export", R"({"ids":[1],"dir":"/d","max":0,"quality":90,"photoMetadata":{"keep":1}})",
         invalid("photoMetadata", "export", "invalid type: integer `1`, expected unit")},
        {"set_auto_tag_status", R"({"mediaId":1,"conceptId":"c","status":"Accepted"})",
         invalid("status", "set_auto_tag_status", "unknown variant `Accepted`, expected one of `suggested`, `accepted`, `rejected`")},
        {"set_auto_tag_status", R"({"mediaId":1,"conceptId":"c","status":{}})",
         invalid("status", "set_auto_tag_status", "invalid value: map, expected map with a single key")},
        {"set_auto_tag_status", R"({"mediaId":1,"conceptId":"c","status":{"accepted":null,"rejected":null}})",
         invalid("status", "set_auto_tag_status", "invalid value: map, expected map with a single key")},
        {"set_auto_tag_status", R"({"mediaId":1,"conceptId":"c","status":1})",
         invalid("status", "set_auto_tag_status", "invalid type: integer `1`, expected string or map")},
        {"apply_folder_manager", R"({"settings":[{"path":"/p"}]})",
         invalid("settings", "apply_folder_manager", "missing field `policy`")},
        {"apply_folder_manager", R"({"settings":[["/p"]]})",
         invalid("settings", "apply_folder_manager", "invalid length 1, expected struct RootSetting with 2 elements")},
        {"apply_folder_manager", R"({"settings":[{"path":3,"policy":"once"}]})",
         invalid("settings", "apply_folder_manager", "invalid type: integer `3`, expected a string")},
        {"set_media_sort", R"({"mediaSort":"date","reverseSort":false})",
         invalid("mediaSort", "set_media_sort",
                 "unknown variant `date`, expected one of `taken_at`, `added`, `filename`, `size`, `rating`")},
        {"report", "", invalid("text", "report", "command report missing required key text")},
        {"report", "[]", invalid("text", "report", "command report missing required key text")},
        {"report", "{", "invalid args for command `report`: not a JSON value"},
        // A key repeated inside the filter reaches the dispatcher only in the raw text.
        {"grid", R"({"filter":{"star":true,"star":false}})", invalid("filter", "grid", "duplicate field `star`")},
        {"timeline", R"({"filter":{"video":true,"text":"a","video":true}})",
         invalid("filter", "timeline", "duplicate field `video`")},
    };
    for (const auto& c : cases) {
        // Bypasses call, which would serialise a parsed value and lose the exact text under test.
        auto reply = d.dispatcher.invoke("main", c.command, c.args);
        EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Error) << c.command << " " << c.args;
        EXPECT_EQ(reply.body, c.error) << c.args;
    }
}

TEST(Dispatcher, AcceptedArgumentFormsReachTheHandler) {
    // Optional keys absent or null, extra members, word objects and root-setting arrays.
    AppServices services;
    BlockingPool pool(2);
    CommandRegistry registry;
    // Written by the handler and read after invoke has returned its reply. It is captured by
    // reference, so it has to outlive the dispatcher that holds the handlers.
    std::string seen;
    auto record = [&](CommandCall& c) {
        const Args& a = c.args;
        if (c.command == "list_faces") {
            // Three digits for personId present, includeIgnored and limit present, then the
            // offset, with -1 for none. With only includeIgnored true this gives "010 -1". An
            // explicit null must look the same as an absent key.
            seen = std::to_string(int(a.opt_integer("personId").has_value())) +
                   std::to_string(int(a.boolean("includeIgnored"))) +
                   std::to_string(int(a.opt_integer("limit").has_value())) + " " +
                   std::to_string(a.opt_integer("offset").value_or(-1));
        } else if (c.command == "set_auto_tag_status") {
            // A word arrives as its position in the word list. `accepted` is the second review
            // status, so both the plain string and the {"accepted":null} form must give 1.
            seen = std::to_string(*a.word("status", kReviewStatus));
        } else if (c.command == "export") {
            // "none" is this test's mark for no value at all. It is not the mode of the same name,
            // which would arrive as a number like the others.
            auto w = a.word("photoMetadata", kExportMetadataMode);
            seen = w ? std::to_string(*w) : "none";
        } else if (c.command == "apply_folder_manager") {
            // seen starts as "?" and the loop appends, so it has to be emptied first.
            seen.clear();
            // Accepts both shapes of a setting: the array ["/a","always"] and an object with its
            // keys in any order and an extra member. Both end up as path and policy, giving
            // "/a:always;/b:excluded;".
            for (const auto& s : a.root_settings("settings")) seen += s.path + ":" + std::string(word_of(s.policy)) + ";";
        } else if (c.command == "set_rating") {
            seen = std::to_string(a.integers("ids").size()) + "/" + std::to_string(a.integer("rating"));
        }
        return null_reply();
    };
    // No state is registered in this test. Without NeedsState::No the calls would stop at the
    // state error and never reach the handler.
    for (const auto& s : page_commands()) ASSERT_TRUE(registry.add(s.name, record, NeedsState::No).ok());
    Dispatcher d(std::move(registry), services, pool);

    struct Case {
        std::string command, args, seen;
    };
    // The last case also checks the upper limit, as 255 is the largest rating a u8 can hold, and
    // that an unknown member is ignored even when it is nested.
    const std::vector<Case> cases = {
        {"list_faces", R"({"includeIgnored":true})", "010 -1"},
        {"list_faces", R"({"includeIgnored":false,"personId":null,"limit":null,"offset":4})", "000 4"},
        {"set_auto_tag_status", R"({"mediaId":1,"conceptId":"c","status":"accepted"})", "1"},
        {"set_auto_tag_status", R"({"mediaId":1,"conceptId":"c","status":{"accepted":null}})", "1"},
        {"export", R"({"ids":[],"dir":"/d","max":0,"quality":1})", "none"},
        {"export", R"({"ids":[],"dir":"/d","max":0,"quality":1,"photoMetadata":null})", "none"},
        {"export", R"({"ids":[],"dir":"/d","max":0,"quality":1,"photoMetadata":"without_location"})", "1"},
        {"apply_folder_manager", R"({"settings":[["/a","always"],{"policy":"excluded","path":"/b","x":[1]}]})",
         "/a:always;/b:excluded;"},
        {"set_rating", R"({"ids":[1,2,3],"rating":255,"unknownMember":{"deep":true}})", "3/255"},
    };
    for (const auto& c : cases) {
        // Reset before each call, so a handler that was never run cannot pass on the value left by
        // the previous case.
        seen = "?";
        auto reply = d.invoke("main", c.command, c.args);
        EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Json) << c.args << ": " << reply.body;
        EXPECT_EQ(seen, c.seen) << c.command << " " << c.args;
    }
}

TEST(Dispatcher, RoutesEachNameToItsOwnHandlerAndRunModeDecidesTheThread) {
    AppServices services;
    BlockingPool pool(4);
    CommandRegistry registry;
    // Async handlers run on pool threads, so writes to the map are guarded.
    std::mutex m;
    std::map<std::string, std::thread::id> threads;
    for (const auto& s : page_commands()) {
        ASSERT_TRUE(registry
                        .add(s.name,
                             [&m, &threads, name = std::string(s.name)](CommandCall& c) {
                                 std::lock_guard lock(m);
                                 threads[name] = std::this_thread::get_id();
                                 // Answers with the name fixed at registration, not the one in the
                                 // call. If a call went to the wrong handler, the other command's
                                 // name would appear in the reply.
                                 return json_reply("\"" + name + "@" + std::string(c.window) + "\"");
                             },
                             NeedsState::No)
                        .ok());
    }
    Dispatcher d(std::move(registry), services, pool);
    for (const auto& s : page_commands()) {
        // A window other than the default "main" shows that the label given to invoke is what the
        // handler sees.
        auto reply = d.invoke("splash", s.name, valid_args(s).dump());
        EXPECT_EQ(reply.body, "\"" + std::string(s.name) + "@splash\"");
        // The handler has already produced the reply checked above, so its entry is complete. If
        // it had recorded nothing, at() would throw.
        bool on_caller = threads.at(std::string(s.name)) == std::this_thread::get_id();
        // Sync and Inline both have to stay on the calling thread. Only Async may leave it, and it
        // must.
        EXPECT_EQ(on_caller, s.runs != Runs::Async) << s.name;
    }
}

TEST(Dispatcher, SlowAsyncCommandDoesNotHoldUpSyncCommands) {
    AppServices services;
    BlockingPool pool(2);
    CommandRegistry registry;
    std::promise<void> release;
    // A shared future can be copied into the handler, which a plain future cannot. The wait in the
    // handler is limited to 30 seconds, so a dispatcher that blocks gives a failed comparison and
    // not a test that hangs.
    auto released = release.get_future().share();
    ASSERT_TRUE(registry
                    .add("prepare_video",
                         [released](CommandCall&) {
                             // Waits for the sync command; a dispatcher that serialised them would never get there.
                             if (released.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
                                 return error_reply("sync command never ran");
                             return json_reply("\"native\"");
                         },
                         NeedsState::No)
                    .ok());
    ASSERT_TRUE(registry
                    .add("config",
                         [&release](CommandCall&) {
                             // A promise can be fulfilled once only and throws on a second
                             // attempt, so this handler must not be called twice.
                             release.set_value();
                             return null_reply();
                         },
                         NeedsState::No)
                    .ok());
    Dispatcher d(std::move(registry), services, pool);
    // invoke returns only with the reply, so the slow call needs a thread of its own. It does not
    // matter which call starts first: if config is quicker, the future is already ready when
    // prepare_video waits on it.
    auto slow = std::async(std::launch::async, [&] { return d.invoke("main", "prepare_video", R"({"id":1})"); });
    EXPECT_EQ(d.invoke("main", "config", "{}").body, "null");
    EXPECT_EQ(slow.get().body, "\"native\"");
}

TEST(Dispatcher, FailuresInsideAHandlerBecomeErrorReplies) {
    AppServices services;
    BlockingPool pool(1);
    CommandRegistry registry;
    // The return type is written out because the body only throws, and the lambda would otherwise
    // be taken to return void.
    auto boom = [](CommandCall&) -> shell::CommandReply { throw std::runtime_error("boom"); };
    ASSERT_TRUE(registry.add("config", boom, NeedsState::No).ok());
    ASSERT_TRUE(registry.add("grid", boom, NeedsState::No).ok());
    Dispatcher d(std::move(registry), services, pool);
    EXPECT_EQ(d.invoke("main", "config", "{}").body, "command `config` failed: boom");
    // A successful grid call replies with bytes, yet its failure comes back as the same kind of
    // text as that of a JSON command. The exception must not escape from invoke.
    EXPECT_EQ(d.invoke("main", "grid", R"({"filter":{}})").body, "command `grid` failed: boom");
}

TEST(Dispatcher, CommandsNeedingStateAnswerTheStateErrorUntilItIsRegistered) {
    ProductionDispatcher d;
    EXPECT_EQ(d.call("config", json::object()).body, "application state is not ready yet for command `config`");
    // Arguments are still read first.
    EXPECT_EQ(d.call("report", json::object()).body,
              invalid("text", "report", "command report missing required key text"));
    AppStateInit init;
    init.data_dir = "/nonexistent";
    // Supplies an empty list of roots, so the config can be answered although the data folder does
    // not exist.
    init.load_roots = [](const DataPaths&) -> Result<std::vector<RootSetting>> { return std::vector<RootSetting>{}; };
    ASSERT_TRUE(d.services.register_state(std::make_unique<AppState>(std::move(init))));
    auto reply = d.call("config", json::object());
    EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Json);
    // The expected text comes from the same function with its default environment lookup, so
    // variables set on the machine affect both sides alike.
    EXPECT_EQ(reply.body, frontend_config_json(*d.services.state()));
    // Stops at the opening bracket of the unavailable list, because what follows depends on the
    // build and on the environment.
    EXPECT_TRUE(reply.body.starts_with(R"({"bench":false,"interactive_throttle":false,"roots":[],"unavailable":[)"));
    // State can be registered once. A later attempt is turned down with false, even though it
    // brings a valid new object.
    EXPECT_FALSE(d.services.register_state(std::make_unique<AppState>(AppStateInit{})));
}

TEST(Dispatcher, OptionCommandsRefuseRecordsInTheDispatchersWords) {
    // Declared before the dispatcher so that the folder outlives the state which uses it.
    kestil::testing::TempDir dir;
    ProductionDispatcher d;
    AppStateInit init;
    init.data_dir = dir.path();
    ASSERT_TRUE(d.services.register_state(std::make_unique<AppState>(std::move(init))));
    struct Case {
        std::string command, args, error_start;
    };
    // The empty reason reduces each expectation to the common prefix, such as "invalid args
    // `options` for command `set_app_options`: ". That fixes who words the refusal and leaves the
    // detail after it open.
    const std::vector<Case> cases = {
        {"set_app_options", R"({"options":{"theme":"x"}})", invalid("options", "set_app_options", "")},
        {"set_app_options", R"({"options":{"locale":5}})", invalid("options", "set_app_options", "")},
        {"set_media_sort", R"({"mediaSort":"date","reverseSort":false})", invalid("mediaSort", "set_media_sort", "")},
    };
    for (const auto& c : cases) {
        auto reply = d.dispatcher.invoke("main", c.command, c.args);
        EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Error) << c.args;
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test that also shows the full reply on failure.
        EXPECT_EQ(reply.body.rfind(c.error_start, 0), 0u) << reply.body;
    }
    // A valid option call succeeds on the same state, so the refusals above came from the
    // arguments and not from a state that could not be used.
    auto ok = d.call("set_thumbnail_label", json{{"label", "tags"}});
    EXPECT_EQ(ok.kind, shell::CommandReply::Kind::Json) << ok.body;
}
