// The edit commands through the program's dispatcher: argument errors, replies, which commands
// hold the media write gate and which refuse once the shutdown has begun, and what the browsing
// commands show of a saved edit (the media details' edit and filter, the grid's aspect).
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/dispatch/dispatcher.h"
#include "common/i18n.h"
#include "tests/app/fakes.h"
#include "tests/edit/support/edit_library.h"

namespace kestil::app {
namespace {

using nlohmann::json;
using Kind = shell::CommandReply::Kind;
using Pixel = std::array<std::uint8_t, 3>;

// The aspect of each record of a grid reply, by media id.
std::map<std::uint32_t, float> grid_aspects(const std::string& bytes) {
    // Reads four bytes as a little-endian number, starting from the highest. Bytes 01 02 00 00
    // give 0, 0, 2 and then 0x0201, which is 513. The cast to unsigned char keeps bytes above 127
    // from being extended with sign bits.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    std::map<std::uint32_t, float> out;
    // The reply starts with a four-byte length and that many bytes, padded so that the records
    // begin at a multiple of four. A length of 5 ends at byte 9, and (4 + 5 + 3) / 4 * 4 gives 12.
    // Records are 12 bytes long, and an incomplete one at the end is not read.
    for (std::size_t at = (4 + u32(0) + 3) / 4 * 4; at + 12 <= bytes.size(); at += 12) {
        const std::uint32_t bits = u32(at + 4);
        float aspect;
        // Copying the bits is the defined way to see them as a float; a pointer cast would break
        // the aliasing rules.
        std::memcpy(&aspect, &bits, 4);
        out[u32(at)] = aspect;
    }
    return out;
}

// The services and the pool are declared before the dispatcher, which is built from them. The
// photo is added last in SetUp, and the tests name it by its id.
class EditCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(i18n::set_locale("en").ok());
        AppStateInit init;
        // The data folder is the one holding the fixture's database, so the commands and
        // lib.media_edit() look at the same rows.
        init.data_dir = std::filesystem::path(lib.paths().library_db).parent_path().string();
        ASSERT_TRUE(services.register_state(std::make_unique<AppState>(std::move(init))));
        services.events().attach(&events);
        // At 400 by 300 the photo has an aspect of 4/3, which a crop changes visibly in the grid.
        // The left half is reddish and the right half bluish.
        photo = lib.add_photo("one", "a.jpg", 400, 300, [](auto x, auto) {
            return x < 200 ? Pixel{200, 60, 40} : Pixel{40, 60, 200};
        });
    }
    void TearDown() override {
        services.events().detach();
        (void)i18n::set_locale("ja");
    }

    shell::CommandReply call(std::string_view name, const json& args) {
        return dispatcher.invoke("main", name, args.dump());
    }
    // For calls that must succeed: an error reply is recorded with its text and returned as a null
    // json, so the caller's comparison fails instead of the parse throwing.
    json ok(std::string_view name, const json& args) {
        auto r = call(name, args);
        EXPECT_EQ(r.kind, Kind::Json) << name << ": " << r.body;
        return r.kind == Kind::Json ? json::parse(r.body) : json();
    }
    AppState& state() { return *services.state(); }

    edit::testing::EditLibrary lib;
    kestil::testing::RecordingEvents events;
    AppServices services;
    BlockingPool pool{8};
    Dispatcher dispatcher{build_command_registry().value(), services, pool};
    std::int64_t photo = 0;
};

TEST_F(EditCommands, SavedEditShowsInHistoryDetailsAndGrid) {
    // The crop keeps the left half. The key "unknown" must be accepted without an error and must
    // not reach the database.
    const json edit = {{"crop", {0, 0, 0.5, 1}}, {"glow", 0.5}, {"unknown", {{"nested", {1, 2}}}}};
    const json history = {{"past", {{{"fill", 1}}}}, {"future", json::array()}, {"extra", 1}};
    EXPECT_EQ(ok("set_edit", {{"id", photo}, {"edit", edit}, {"history", history}}), json::array());
    // What is stored is the normalised edit: whole numbers are written as 0.0 and 1.0, and the
    // unknown key is gone. The comparison is on text, so key order counts too.
    EXPECT_EQ(lib.media_edit(photo), R"({"crop":[0.0,0.0,0.5,1.0],"glow":0.5})");
    EXPECT_TRUE(events.sent().empty());

    auto h = call("edit_history", {{"id", photo}});
    // The history goes through the same normalising: fill 1 becomes 1.0, and the key "extra" is
    // dropped.
    EXPECT_EQ(h.body, R"({"past":[{"fill":1.0}],"future":[]})");

    const json info = ok("media_info", {{"id", photo}});
    EXPECT_EQ(info["edit"].dump(), R"({"crop":[0.0,0.0,0.5,1.0],"glow":0.5})");
    ASSERT_TRUE(info["filter"].is_object()) << info.dump();
    // The filter carries values worked out from the edit, not the stored ones: a glow of 0.5
    // arrives as 0.35. A setting the edit leaves out is still present, as sharpen shows with 0.0.
    EXPECT_EQ(info["filter"]["glow"], 0.35);
    EXPECT_EQ(info["filter"]["sharpen"], 0.0);
    EXPECT_EQ(info["filter"]["tables"][0][1], 0.0313);

    auto grid = call("grid", json::object());
    ASSERT_EQ(grid.kind, Kind::Bytes) << grid.body;
    // The crop keeps 200 of the 400 columns and all 300 rows, and 200 / 300 is 2/3. The grid
    // therefore reports the aspect after the crop, not the 4/3 of the file.
    EXPECT_FLOAT_EQ(grid_aspects(grid.body).at(static_cast<std::uint32_t>(photo)), 2.0f / 3.0f);
}

TEST_F(EditCommands, UnreadableArgumentsAreTheDispatchersArgumentError) {
    // Only the start of each message is fixed, naming the argument and the command. In the
    // effect_previews case the first candidate is readable and the second is not, and the whole
    // argument is refused.
    struct Case {
        std::string command;
        json args;
        std::string prefix;
    } cases[] = {
        {"set_edit", {{"id", photo}, {"edit", {{"fill", nullptr}}}}, "invalid args `edit` for command `set_edit`: "},
        {"set_edit", {{"id", photo}, {"edit", json::object()}, {"history", {{"past", json::array()}}}},
         "invalid args `history` for command `set_edit`: missing field `future`"},
        {"set_edit", {{"id", photo}}, "invalid args `edit` for command `set_edit`: command set_edit missing required key edit"},
        {"auto_edit", {{"id", photo}, {"contrast", true}, {"color", true}, {"edit", {{"crop", {1, 2}}}}},
         "invalid args `edit` for command `auto_edit`: "},
        {"effect_previews", {{"id", photo}, {"candidates", {json::object(), {{"redeye", nullptr}}}}},
         "invalid args `candidates` for command `effect_previews`: "},
        {"edit_tables", {{"edit", nullptr}}, "invalid args `edit` for command `edit_tables`: "},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        EXPECT_EQ(r.kind, Kind::Error) << c.command << " " << c.args.dump();
        // rfind with position 0 can only match at the very start, so this checks that the body
        // begins with the prefix.
        EXPECT_EQ(r.body.rfind(c.prefix, 0), 0u) << r.body;
    }
    // None of the refused set_edit calls may have written part of an edit.
    EXPECT_EQ(lib.media_edit(photo), std::nullopt);
}

TEST_F(EditCommands, WritersWaitForTheGateAndRefuseOnceTheShutdownBegan) {
    auto held = state().media_write_gate->acquire();
    // The save has to run on another thread, because it blocks until the gate held here is
    // released. The async policy matters: a deferred call would not start before get(), and the
    // wait for a queued writer below would never end.
    auto save = std::async(std::launch::async,
                           [&] { return call("set_edit", {{"id", photo}, {"edit", {{"fill", 0.5}}}}); });
    while (state().media_write_gate->waiting() < 1) std::this_thread::yield();
    EXPECT_EQ(lib.media_edit(photo), std::nullopt);  // queued behind the holder
    // The readers that take no gate answer meanwhile.
    EXPECT_EQ(call("edit_tables", {{"edit", {{"fill", 0.1}, {"fill", 3}}}}).kind, Kind::Json);
    auto previews = call("effect_previews", {{"id", photo}, {"candidates", {json::object()}}});
    ASSERT_EQ(previews.kind, Kind::Json) << previews.body;
    const json jpegs = json::parse(previews.body);
    ASSERT_EQ(jpegs.size(), 1u);
    // 255 and 216 are 0xFF 0xD8, the marker that opens a JPEG. The image bytes travel as an array
    // of numbers in the JSON.
    EXPECT_EQ(jpegs[0][0], 255);
    EXPECT_EQ(jpegs[0][1], 216);
    // This must come before save.get(); otherwise the test would wait for a save that waits for
    // the test.
    held.release();
    EXPECT_EQ(save.get().body, "[]");
    EXPECT_EQ(lib.media_edit(photo), R"({"fill":0.5})");

    state().accepting_work->store(false);
    for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
             {"set_edit", {{"id", photo}, {"edit", {{"fill", 0.9}}}}},
             {"reset_photo_edits", {{"ids", {photo}}}},
         }) {
        // The gate is free by now, so the refusal comes from the cleared flag and not from
        // queueing.
        auto r = call(name, args);
        EXPECT_EQ(r.kind, Kind::Error) << name;
        EXPECT_EQ(r.body, "The app is preparing to close.") << name;
    }
    EXPECT_EQ(lib.media_edit(photo), R"({"fill":0.5})");
    // The history still answers while the shutdown runs.
    EXPECT_EQ(call("edit_history", {{"id", photo}}).body, R"({"past":[],"future":[]})");
}

TEST_F(EditCommands, ResetAnswersItsReportAndLeavesAnUndoStep) {
    // Here the history is an array of two lists, past and future by position, instead of an object
    // with those keys. Both forms are read.
    ok("set_edit", {{"id", photo}, {"edit", {{"fill", 0.5}}}, {"history", {json::array(), json::array()}}});
    // The repeated id is reset and reported once. 9999 has no row and appears in none of the
    // lists, not even under failed.
    EXPECT_EQ(ok("reset_photo_edits", {{"ids", {photo, photo, 9999}}}),
              json::parse(R"({"reset":[)" + std::to_string(photo) + R"(],"failed":[],"recovered":[],"needs_rescan":[]})"));
    // The edit that was reset becomes the newest past step, so an undo can bring the fill of 0.5
    // back.
    EXPECT_EQ(call("edit_history", {{"id", photo}}).body, R"({"past":[{"fill":0.5}],"future":[]})");
    EXPECT_EQ(ok("media_info", {{"id", photo}})["edit"], json::object());
}

TEST_F(EditCommands, AutoEditAndEditTablesAnswerEdits) {
    // The command works from the stored thumbnail, and the fixture has made none for this photo
    // yet.
    auto missing = call("auto_edit", {{"id", photo}, {"contrast", true}, {"color", false}, {"edit", json::object()}});
    EXPECT_EQ(missing.kind, Kind::Error);
    EXPECT_EQ(missing.body, "no thumbnail");
    const auto thumb = edit::testing::EditLibrary::jpeg_of(32, 32, [](auto, auto) { return Pixel{128, 128, 128}; });
    auto conn = db::open_thumb_cache_db(lib.paths().thumbs_db);
    auto st = conn->prepare("INSERT INTO thumb (media_id, rev, data) VALUES (?1, 1, ?2)");
    st->bind(1, photo).bind_blob(2, thumb.data(), thumb.size());
    ASSERT_TRUE(st->run().ok());
    auto r = call("auto_edit", {{"id", photo}, {"contrast", true}, {"color", true}, {"edit", {{"fill", 0.25}}}});
    // The fill passed in is kept and the contrast is added to it. Colour was asked for as well,
    // but the answer for this flat grey thumbnail has no key for it.
    EXPECT_EQ(r.body, R"({"contrast":[0.25,0.75],"fill":0.25})");

    // A repeated key of an argument keeps its last value; the edit is normalised first.
    auto tables = dispatcher.invoke("main", "edit_tables", R"({"edit":{"sharpen":0.1,"sharpen":3}})");
    // The arguments are sent as raw text because a json object holds one value per key, so the
    // repeat would be lost before the dispatcher saw it.
    ASSERT_EQ(tables.kind, Kind::Json) << tables.body;
    // The last value, 3, wins and is brought down to 2.0.
    EXPECT_EQ(json::parse(tables.body)["sharpen"], 2.0);
    // A crop alone needs no tables, and the answer is a plain null instead of an object.
    EXPECT_EQ(call("edit_tables", {{"edit", {{"crop", {0, 0, 0.5, 1}}}}}).body, "null");
}

}  // namespace
}  // namespace kestil::app
