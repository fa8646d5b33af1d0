// The print protocol's reading of addresses (id, query keys, options as defaults) and its
// answers: 200 with the JPEG and "no-store", 422 with the failure text.
#include "app/print/print_protocol.h"

#include <gtest/gtest.h>

#include "app/core/app_state.h"
#include "common/i18n.h"
#include "library/db.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/media_library.h"

namespace kestil::app {
namespace {

// After the slashes the whole rest must be one optional sign and digits. A trailing slash, a
// space, a second sign or a hex prefix gives -1, and so does an empty rest. A negative number such
// as -5 is passed on as it stands.
TEST(PrintAddress, TheIdIsASignedDecimalAfterTheLeadingSlashes) {
    struct Case {
        std::string path;
        // The range is that of a signed 64-bit number: 9223372036854775807 is kept, and one more
        // gives -1 instead of wrapping round.
        std::int64_t id;
    } cases[] = {
        {"/42", 42},  {"//42", 42},  {"42", 42},  {"/+7", 7},   {"/-5", -5},    {"/abc", -1}, {"/12/", -1},
        {"/", -1},    {"", -1},      {"/4 2", -1}, {"/+", -1},  {"/+-3", -1},   {"/0x10", -1},
        {"/9223372036854775807", 9223372036854775807LL},       {"/9223372036854775808", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(print_media_id(c.path), c.id) << c.path;
}

TEST(PrintAddress, QueryKeysReplaceTheDefaultsAndTheOptions) {
    // The options are set to true so that a value taken from them can be told from a plain false
    // default.
    PrintOptions options;
    options.lanczos8 = true;
    options.full_resolution = true;
    options.high_quality_preview = true;
    // A target that reads as an unsigned 32-bit number is clamped to 1 to 8192: 0 becomes 1 and
    // 4294967295 becomes 8192. 4294967296 does not fit, so the default 2048 stays, as it does for
    // "2k", "-5" and an empty value. When the key is repeated, the later value wins.
    struct Case {
        std::string query;
        std::uint32_t target;
        // `full` and `l8` start from the options, `preview` starts as false. Once a key has "=",
        // "1" turns the flag on, while "0", "true", "yes" and an empty value turn it off.
        bool preview, full, l8;
    } cases[] = {
        {"", 2048, false, true, true},
        {"target=300", 300, false, true, true},
        {"target=+300", 300, false, true, true},
        {"target=0", 1, false, true, true},
        {"target=99999", 8192, false, true, true},
        {"target=-5", 2048, false, true, true},
        {"target=", 2048, false, true, true},
        {"target=2k", 2048, false, true, true},
        {"target=4294967296", 2048, false, true, true},
        {"target=4294967295", 8192, false, true, true},
        {"target=500&target=3000", 3000, false, true, true},
        {"l8=true", 2048, false, true, false},
        {"l8=0&full=0", 2048, false, false, false},
        {"l8=", 2048, false, true, false},
        {"l8", 2048, false, true, true},  // no "=": skipped
        {"l8=1&full=1&preview=1", 2048, true, true, true},
        {"preview=yes", 2048, false, true, true},
        {"target=1200&mode=fit&preview=1&full=0&l8=1&v=3", 1200, true, false, true},
        {"TARGET=10&%74arget=10", 2048, false, true, true},  // keys compare undecoded, case kept
    };
    for (const auto& c : cases) {
        const edit::PrintRequest r = read_print_request("/9", c.query, options);
        EXPECT_EQ(r.media_id, 9);
        EXPECT_EQ(r.target, c.target) << c.query;
        EXPECT_EQ(r.preview, c.preview) << c.query;
        EXPECT_EQ(r.full, c.full) << c.query;
        EXPECT_EQ(r.lanczos8, c.l8) << c.query;
        // Taken from the options in each case; none of these queries changes it.
        EXPECT_TRUE(r.high_quality_preview);
    }
}

TEST(PrintAddress, OptionsComeFromTheLiveRecordOrTheDefaults) {
    // A null state is allowed and gives the defaults.
    EXPECT_EQ(current_print_options(nullptr), PrintOptions{});
    // Declared before `state`, so the folder that the state uses is destroyed after it.
    testing::MediaLibrary lib;
    AppStateInit init;
    init.data_dir = lib.dir().path();
    AppState state(std::move(init));
    // The temporary returned by lock() ends with this statement, so the record is free again when
    // current_print_options reads it.
    state.options.live.lock()->printing.lanczos8 = true;
    EXPECT_TRUE(current_print_options(&state).lanczos8);
    // The record still holds lanczos8 = true, but a poisoned lock makes the reader fall back to
    // the defaults instead of using it or failing.
    state.options.live.poison();
    EXPECT_EQ(current_print_options(&state), PrintOptions{});
}

TEST(PrintAnswer, SuccessIsAJpegThatIsNotKeptAndFailureIsTheText) {
    // The failure texts below follow the process locale, so it is fixed to English first.
    ASSERT_TRUE(i18n::set_locale("en").ok());
    testing::MediaLibrary lib;
    const std::string path = lib.dir().file("p.png");
    // The success path has to decode a picture, so a real 30 by 20 PNG is made with ImageMagick.
    ASSERT_TRUE(testing::run_tool({"convert", "-size", "30x20", "xc:orange", path}));
    const auto photo = lib.add_media(path, 0);
    const auto clip = lib.add_media(lib.dir().file("c.mp4"), 1);
    auto handler = make_print_protocol_handler(lib.dir().path(), [] { return PrintOptions{}; });

    shell::ProtocolRequest req;
    req.method = "GET";
    // No leading slash is needed: the id reader accepts "42" as well as "/42".
    req.path = std::to_string(photo);
    req.query = "target=10";
    auto ok = handler(req);
    EXPECT_EQ(ok.status, 200);
    // Vectors compare in order, so the content type has to come before the cache header.
    EXPECT_EQ(ok.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "image/jpeg"},
                                                                             {"Cache-Control", "no-store"}}));
    // Guards the two index reads that follow.
    ASSERT_GT(ok.body.size(), 4u);
    // FF D8 is the start marker of a JPEG. Without the cast a signed char would hold -1 here and
    // never equal 255.
    EXPECT_EQ(static_cast<unsigned char>(ok.body[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(ok.body[1]), 0xD8);

    req.path = std::to_string(clip);
    auto refused = handler(req);
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body, "Videos cannot be printed.");
    // "abc" is read as id -1, which matches no row, so the failure text comes from the database
    // lookup and not from the address reader.
    req.path = "abc";
    auto unknown = handler(req);
    EXPECT_EQ(unknown.status, 422);
    EXPECT_EQ(unknown.body, "Could not get the photo to print: Query returned no rows");
    (void)i18n::set_locale("ja");
}

}  // namespace
}  // namespace kestil::app
