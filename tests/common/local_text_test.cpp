// Catalogue texts kept as keys and arguments, put into words in the locale asked for.
#include <gtest/gtest.h>

#include "common/i18n.h"
#include "common/local_text.h"

namespace kestil::i18n {
namespace {

// Checks that a LocalText holds its catalogue keys and arguments until text() is called, so one
// value can be worded in either locale, in the process locale, or after a trip through JSON.
// Expected words come from translate() and not from literals, so catalogue wording can change
// without breaking these tests. Only the second test changes shared state, the process locale, and
// it sets the old one again as its last step.
TEST(LocalText, PutIntoWordsInTheLocaleAskedFor) {
    const LocalText missing = LocalText::of("face.runtime_file_missing", {{"path", "/r/faces/x.onnx"}});
    // The argument is itself a LocalText, so its key has to be worded in the same locale as the
    // outer one. The expected strings below nest two translate() calls to match.
    const LocalText failed = LocalText::of("app.face_run_failed", {{"error", missing}});
    struct Case {
        const char* name;
        LocalText text;
        std::string ja, en;
    } cases[] = {
        {"plain text is shown as it is", LocalText("os error 2"), "os error 2", "os error 2"},
        {"a key", LocalText::of("face.alignment_failed"), translate("ja", "face.alignment_failed"),
         translate("en", "face.alignment_failed")},
        {"a key whose argument is another key", failed,
         translate("ja", "app.face_run_failed", {{"error", translate("ja", "face.runtime_file_missing", {{"path", "/r/faces/x.onnx"}})}}),
         translate("en", "app.face_run_failed", {{"error", translate("en", "face.runtime_file_missing", {{"path", "/r/faces/x.onnx"}})}})},
        {"texts in a row", LocalText::of("face.image_decode_failed").then(": ").then("bad header"),
         translate("ja", "face.image_decode_failed") + ": bad header",
         translate("en", "face.image_decode_failed") + ": bad header"},
        {"nothing", LocalText(), "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text.text("ja"), c.ja) << c.name;
        EXPECT_EQ(c.text.text("en"), c.en) << c.name;
    }
    // The table alone would still pass if both locales gave the same words, since translate()
    // supplies the expected side. This shows that the locale really changes the result.
    EXPECT_NE(failed.text("ja"), failed.text("en"));
    EXPECT_TRUE(LocalText().empty());
    EXPECT_TRUE(LocalText("").empty());
}

TEST(LocalText, FollowsTheProcessLocale) {
    const auto before = std::string(process_locale_code());
    // Built before either set_locale() call, so the two expectations hold only if text() without
    // an argument looks up the locale at the time of the call.
    const LocalText t = LocalText::of("app.face_detection_disabled");
    ASSERT_TRUE(set_locale("en").ok());
    EXPECT_EQ(t.text(), translate("en", "app.face_detection_disabled"));
    ASSERT_TRUE(set_locale("ja").ok());
    EXPECT_EQ(t.text(), translate("ja", "app.face_detection_disabled"));
    // The locale belongs to the whole process, so tests run later would otherwise see "ja".
    ASSERT_TRUE(set_locale(before).ok());
}

TEST(LocalText, EqualWhenMadeOfTheSameParts) {
    EXPECT_EQ(LocalText::of("a", {{"x", "1"}}), LocalText::of("a", {{"x", "1"}}));
    EXPECT_NE(LocalText::of("a", {{"x", "1"}}), LocalText::of("a", {{"x", "2"}}));
    EXPECT_NE(LocalText::of("a"), LocalText("a")) << "a key is not the same as the text of its name";
}

// Stored as JSON and read back, a text is still worded in the locale of the reading.
TEST(LocalText, StoredAsJsonAndReadBackItIsWordedWhenRead) {
    // Quotes and non-ASCII characters in the path have to survive JSON escaping, also when this
    // text is nested as an argument below.
    const LocalText missing = LocalText::of("face.runtime_file_missing", {{"path", "/r/\"faces\"/写真.onnx"}});
    const LocalText texts[] = {
        LocalText("os error 2"),
        LocalText::of("face.alignment_failed"),
        LocalText::of("app.face_run_failed", {{"error", missing}}).then(": ").then("bad\nheader"),
        LocalText::of("face.preview_failed_too",
                      {{"first", LocalText::of("face.image_decode_failed").then(": unsupported")}, {"preview", "HEIF: x"}}),
        LocalText(),
    };
    for (const auto& t : texts) {
        const auto back = LocalText::from_json(t.to_json());
        // ASSERT, because the next lines dereference the optional.
        ASSERT_TRUE(back.has_value()) << t.to_json();
        EXPECT_EQ(back->text("ja"), t.text("ja")) << t.to_json();
        EXPECT_EQ(back->text("en"), t.text("en")) << t.to_json();
    }
    // Pins the stored form: an array of parts, with "args" written even when empty. The reader
    // refuses a key without "args", as the list below shows.
    EXPECT_EQ(LocalText::of("face.alignment_failed").to_json(), R"([{"key":"face.alignment_failed","args":{}}])");
    // Anything else is not such a text: it is shown as it was stored.
    for (const char* other : {"", "bad bits", "[", "[1]", R"([{"key":"a"}])", R"([{"key":"a","args":[]}])",
                              R"([{"key":"a","args":{},"more":1}])", R"([{"key":"a","args":{"x":{"y":1}}}])", "{}",
                              R"(["a"] trailing)"})
        EXPECT_FALSE(LocalText::from_json(other).has_value()) << other;
    // Nesting far deeper than any catalogue text, or a stored text far longer, is not read.
    std::string deep = R"(["x"])";
    // Each pass wraps the text as an argument of another key, giving 41 nested arrays after 40
    // passes. The JSON stays well formed, so the depth is what gets it refused.
    for (int i = 0; i < 40; ++i) deep = R"([{"key":"a","args":{"e":)" + deep + "}}]";
    EXPECT_FALSE(LocalText::from_json(deep).has_value());
    EXPECT_FALSE(LocalText::from_json(std::string(100000, '[')).has_value());
    // Well-formed JSON holding one plain string, 70004 bytes in all, so its length is the reason
    // for refusal.
    EXPECT_FALSE(LocalText::from_json("[\"" + std::string(70000, 'x') + "\"]").has_value());
}

}  // namespace
}  // namespace kestil::i18n
