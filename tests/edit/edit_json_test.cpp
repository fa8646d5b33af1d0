// The two written forms of an edit and its readers.
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "edit/model/edit_reader.h"
#include "edit/model/edit_writer.h"
#include "tests/edit/support/edit_samples.h"

namespace kestil::edit {
namespace {

using nlohmann::json;

// A sample whose declaration order and alphabetical order differ: fill is declared before effect
// but sorted after it, and the members of focus change places too. The focus is left at its
// defaults to show that they are written out.
Edit crop_fill_bw_focus() {
    Edit e;
    e.crop = Crop{0.1, 0.2, 0.9, 1.0};
    e.fill = 0.2;
    e.effect = "bw";
    e.focus = Focus{};
    return e;
}

// Negative zero equals zero, so it does not make an edit differ from the default, while NaN
// differs even from itself, so an edit holding one is unequal to its own copy. The comparison also
// reaches the optional colour inside focus and the lists.
TEST(EditRecord, EqualityComparesNumbersAsDoubles) {
    Edit negative_zero;
    negative_zero.fill = -0.0;
    EXPECT_TRUE(negative_zero.is_default());
    Edit nan;
    nan.temp = std::numeric_limits<double>::quiet_NaN();
    // Written with `==` on one object because the self-comparison is the point.
    EXPECT_FALSE(nan == nan);
    Edit a, b;
    a.focus = Focus{};
    b.focus = Focus{};
    b.focus->color = Rgb{1, 0.7, 0.4};
    EXPECT_NE(a, b);
    b.focus->color.reset();
    EXPECT_EQ(a, b);
    a.redeye = {{0.1, 0.1, 0.1, 0.1}};
    EXPECT_NE(a, b);
}

// Members at their defaults are left out, so an untouched edit is an empty object rather than an
// empty text or null.
TEST(EditWriter, DefaultEditIsAnEmptyObjectInBothForms) {
    EXPECT_EQ(serialize_edit(Edit{}), "{}");
    EXPECT_EQ(stored_edit_text(Edit{}), "{}");
    EXPECT_TRUE(Edit{}.is_default());
}

// The same edit in both forms. The whole number 1.0 keeps its fraction in each, and the sorting
// applies inside focus as well as outside.
TEST(EditWriter, OrderedFormKeepsDeclarationOrderAndStoredFormSortsKeys) {
    const Edit e = crop_fill_bw_focus();
    EXPECT_EQ(serialize_edit(e),
              R"({"crop":[0.1,0.2,0.9,1.0],"fill":0.2,"effect":"bw",)"
              R"("focus":{"kind":"soft","x":0.5,"y":0.5,"size":0.5,"amount":0.5}})");
    EXPECT_EQ(stored_edit_text(e),
              R"({"crop":[0.1,0.2,0.9,1.0],"effect":"bw","fill":0.2,)"
              R"("focus":{"amount":0.5,"kind":"soft","size":0.5,"x":0.5,"y":0.5}})");
}

std::vector<std::string> keys_in_order(const std::string& text) {
    // The member keys of the outer object and of "focus", in the order they appear.
    std::vector<std::string> keys;
    // Keys are collected while parsing, because the finished `json` value keeps its objects sorted
    // and would hide the order in the text. Outer keys arrive at depth 1 and those of focus at
    // depth 2; returning true keeps each parsed part.
    json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth <= 2) keys.push_back(parsed.get<std::string>());
        return true;
    };
    const json parsed = json::parse(text, cb);
    EXPECT_TRUE(parsed.is_object());
    return keys;
}

// Each member gets a value that is not its default, as zeros would be left out and their keys
// missing. "color" is listed twice, once for the edit and once inside focus, whose keys follow
// directly behind "focus".
TEST(EditWriter, EveryMemberInBothOrders) {
    Edit e;
    e.crop = Crop{0.1, 0.1, 0.9, 0.9};
    e.contrast = Levels{0.1, 0.9};
    e.color = Rgb{1.1, 1, 0.9};
    e.fill = e.highlights = e.shadows = e.temp = 0.25;
    e.straighten = -2.5;
    e.effect = "tint";
    e.effect_color = Rgb{1, 0.5, 0};
    e.saturation = -0.5;
    e.sharpen = e.glow = 0.75;
    e.focus = Focus{"grad", 0.1, 0.2, 0.3, 0.4, Rgb{0.5, 0.6, 0.7}};
    e.redeye = {{0.5, 0.5, 0.1, 0.1}};
    e.retouch = {{0.1, 0.2, 0.3, 0.4, 0.05}};
    e.trim = TrimRange{1.5, 7};
    const std::vector<std::string> declared = {
        "crop",       "contrast", "color",   "fill", "highlights", "shadows", "temp",   "straighten",
        "effect",     "effect_color", "saturation", "sharpen", "glow", "focus", "kind", "x",
        "y",          "size",     "amount",  "color", "redeye",    "retouch", "trim"};
    const std::vector<std::string> sorted = {
        "color", "contrast", "crop", "effect", "effect_color", "fill", "focus", "amount", "color", "kind", "size", "x",
        "y",     "glow",     "highlights", "redeye", "retouch", "saturation", "shadows", "sharpen", "straighten",
        "temp",  "trim"};
    EXPECT_EQ(keys_in_order(serialize_edit(e)), declared);
    EXPECT_EQ(keys_in_order(stored_edit_text(e)), sorted);
    // The ordered form is compact; none of the texts in this edit contains a space, so any found
    // would come from the writer.
    EXPECT_EQ(serialize_edit(e).find(' '), std::string::npos);
}

// A left-out fill reads back as zero, so nothing is lost. Inside focus a missing number reads back
// as 0.5, so a zero there has to be written or it would change on the way.
TEST(EditWriter, ZerosAreLeftOutButAPresentFocusIsWrittenWhole) {
    Edit e;
    e.fill = -0.0;
    e.sharpen = 0.0;
    e.focus = Focus{"bw", 0, 0, 0, 0, std::nullopt};
    EXPECT_EQ(serialize_edit(e), R"({"focus":{"kind":"bw","x":0.0,"y":0.0,"size":0.0,"amount":0.0}})");
}

// The sum 0.1 + 0.2 needs 17 digits to read back as the same double. A whole number gets ".0" to
// stay a floating-point number in the text; 1e-07 has an exponent instead. The trim is written as
// given, although its end lies before its start.
TEST(EditWriter, NumbersUseTheShortestFormWithAFraction) {
    Edit e;
    e.fill = 1;
    e.temp = 0.1 + 0.2;
    e.trim = TrimRange{100000, 1e-7};
    EXPECT_EQ(serialize_edit(e), R"({"fill":1.0,"temp":0.30000000000000004,"trim":[100000.0,1e-07]})");
}

// A default edit in a list is written as `{}` and not dropped, so the other entries keep their
// positions. Both history lists are written even when empty, since the history reader requires
// both.
TEST(EditWriter, ListsAndHistory) {
    EXPECT_EQ(serialize_edit_list({}), "[]");
    Edit a;
    a.fill = 0.5;
    EXPECT_EQ(serialize_edit_list({a, Edit{}}), R"([{"fill":0.5},{}])");
    EXPECT_EQ(serialize_edit_history({{a}, {}}), R"({"past":[{"fill":0.5}],"future":[]})");
}

// The value and the text are two views of one edit and must agree. The float check guards against
// a number that turns into an integer on the way.
TEST(EditWriter, StoredValueIsTheStoredTextAsAnObject) {
    const StoredEdit s = edit_to_stored_json(crop_fill_bw_focus());
    ASSERT_TRUE(s.value.is_object());
    EXPECT_EQ(s.value, json::parse(s.text));
    EXPECT_EQ(s.value["fill"].get<double>(), 0.2);
    EXPECT_TRUE(s.value["fill"].is_number_float());
}

struct ReadCase {
    const char* name;
    const char* text;
    bool ok;
    // Not looked at for rows that are read. An empty part would match any message.
    const char* error_part = "";  // for failures: a piece of the message
};

// Null stands for absence only where a member may be missing altogether: crop, effect, focus and
// its colour. For a number or a list it is an error. Faults inside a value name their path, as in
// `focus.kind`, `crop[2]` or `redeye[1]`, with indexes from 0. Unknown keys are skipped at any
// depth, but a repeated key is refused.
TEST(EditReader, TableOfReadingRules) {
    const ReadCase cases[] = {
        {"empty object", "{}", true},
        {"integer number", R"({"fill":1})", true},
        {"crop null is absent", R"({"crop":null})", true},
        {"effect null is absent", R"({"effect":null})", true},
        {"focus null is absent", R"({"focus":null})", true},
        {"focus colour null is absent", R"({"focus":{"color":null}})", true},
        {"unknown nested key skipped", R"({"x":{"a":[1,{"b":[null,true]}],"c":"d"},"fill":0.5})", true},
        {"unknown effect kept", R"({"effect":"posterize"})", true},
        {"whitespace after the value", "{\"fill\":0.5} \n\t ", true},
        {"huge unsigned integer", R"({"trim":[0,18446744073709551615]})", true},
        {"redeye null", R"({"redeye":null})", false, "redeye: invalid type: null"},
        {"fill null", R"({"fill":null})", false, "fill: invalid type: null, expected a number"},
        {"fill as text", R"({"fill":"0.5"})", false, "fill: invalid type: a string"},
        {"fill as boolean", R"({"fill":true})", false, "fill: invalid type: boolean `true`"},
        {"focus kind null", R"({"focus":{"kind":null}})", false, "focus.kind: invalid type: null"},
        {"focus as array", R"({"focus":[1]})", false, "focus: invalid type: an array"},
        {"contrast with one item", R"({"contrast":[0.1]})", false, "contrast: invalid length 1"},
        {"contrast with three items", R"({"contrast":[0.1,0.5,0.9]})", false, "contrast: invalid length 3"},
        {"redeye item of three", R"({"redeye":[[0.5,0.5,0.1,0.1],[0.5,0.5,0.1]]})", false, "redeye[1]: invalid length 3"},
        {"retouch item of four", R"({"retouch":[[0.5,0.5,0.1,0.1]]})", false, "retouch[0]: invalid length 4"},
        {"null inside an array", R"({"crop":[0,0,null,1]})", false, "crop[2]: invalid type: null"},
        {"duplicate key", "{\"fill\":0.1,\n \"fill\":0.2}", false, "duplicate key `fill` at line 2"},
        {"duplicate key inside focus", R"({"focus":{"x":0.1,"x":0.2}})", false, "duplicate key `x`"},
        {"characters after the value", R"({"fill":0.5} x)", false, "line 1, column"},
        {"two values", R"({} {})", false, "expected end of input"},
        {"empty text", "", false, "unexpected end of input"},
        {"not an object", "[]", false, "invalid type: an array, expected an edit object"},
        {"number out of range", R"({"fill":1e400})", false, "number overflow"},
        {"bad UTF-8 in a text", "{\"effect\":\"\xff\"}", false, "UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = parse_edit(c.text);
        EXPECT_EQ(r.ok(), c.ok) << c.name;
        // The message is searched only when the row expected a failure; an unexpected outcome has
        // already been reported above.
        if (!r.ok() && !c.ok) {
            EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
        }
    }
}

// Every spot costs a pass over the picture at each render: lists beyond what anyone marks by hand
// are refused by the reader, so neither a saved edit nor one from a sidecar reaches a render.
TEST(EditReader, RedEyeAndRetouchListsAreBounded) {
    // Builds a list of `count` equal items, with a comma before every item but the first.
    const auto list = [](const char* item, std::size_t count) {
        std::string out = "[";
        for (std::size_t i = 0; i < count; ++i) out.append(i ? "," : "").append(item);
        return out + "]";
    };
    const char* redeye = "[0.5,0.5,0.01,0.01]";
    const char* retouch = "[0.5,0.5,0.6,0.6,0.02]";
    // Each list is tried at its limit and one past it. The message gives the full number of
    // entries: 20000 is reported as 20000, not as 501.
    struct Case {
        std::string text;
        std::string error;  // empty: read
    } cases[] = {
        {R"({"redeye":)" + list(redeye, kMaxRedEyeAreas) + "}", ""},
        {R"({"redeye":)" + list(redeye, kMaxRedEyeAreas + 1) + "}", "redeye: invalid length 101, expected at most 100 entries"},
        {R"({"retouch":)" + list(retouch, kMaxRetouchSpots) + "}", ""},
        {R"({"retouch":)" + list(retouch, kMaxRetouchSpots + 1) + "}", "retouch: invalid length 501, expected at most 500 entries"},
        {R"({"retouch":)" + list(retouch, 20000) + "}", "retouch: invalid length 20000, expected at most 500 entries"},
    };
    // The same text goes through the three readers, stored text, parsed argument and history,
    // since a limit kept by only one would let long lists in through another.
    for (const auto& c : cases) {
        auto stored = parse_edit(c.text);
        auto argument = read_edit_value(json::parse(c.text));
        auto in_history = read_edit_history_value(json::parse(R"({"past":[)" + c.text + R"(],"future":[]})"));
        if (c.error.empty()) {
            EXPECT_TRUE(stored && argument && in_history);
            // The accepted rows end here, as there is no message to compare.
            continue;
        }
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error(), c.error);
        ASSERT_FALSE(argument);
        EXPECT_EQ(argument.error(), c.error);
        ASSERT_FALSE(in_history);
        // The edit is the only entry of "past", so the history reader puts the list name and index
        // 0 before the same message.
        EXPECT_EQ(in_history.error(), "past: [0] " + c.error);
    }
}

// The integer 1 becomes the double 1.0, an empty focus takes its defaults, and an unknown effect
// name is kept as it is. The unknown member "other" is skipped, so writing the edit again loses
// it.
TEST(EditReader, ReadsValuesAndDefaults) {
    auto e = parse_edit(R"({"fill":1,"focus":{},"effect":"posterize","crop":null,"other":[1,2]})");
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->fill, 1.0);
    EXPECT_EQ(e->focus, Focus{});
    EXPECT_EQ(e->focus->kind, "soft");
    EXPECT_FALSE(e->crop);
    EXPECT_EQ(serialize_edit(*e), R"({"fill":1.0,"effect":"posterize","focus":{"kind":"soft","x":0.5,"y":0.5,"size":0.5,"amount":0.5}})");
}

TEST(EditReader, ParsedArgumentKeepsTheLastOfARepeatedKeyWhileStoredTextFails) {
    const std::string text = R"({"fill":0.1,"fill":0.3})";
    auto value = read_edit_value(json::parse(text));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->fill, 0.3);
    EXPECT_FALSE(parse_edit(text));
}

// JSON text has no way to write infinity, so only a value built in code can carry one; the check
// has to be made on the value too.
TEST(EditReader, RefusesNonFiniteNumbersInBuiltValues) {
    json v = {{"fill", std::numeric_limits<double>::infinity()}};
    auto r = read_edit_value(v);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("fill"), std::string::npos);
}

// One bad entry fails the whole list, and its index stands before the field in the message. An
// object or null is no list, not even an empty one.
TEST(EditReader, Lists) {
    auto empty = parse_edit_list("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto two = parse_edit_list(R"([{},{"fill":0.5}])");
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1].fill, 0.5);
    auto bad_item = parse_edit_list(R"([{},{"fill":null}])");
    ASSERT_FALSE(bad_item);
    EXPECT_NE(bad_item.error().find("[1] fill"), std::string::npos) << bad_item.error();
    EXPECT_FALSE(parse_edit_list("{}"));
    EXPECT_FALSE(parse_edit_list("null"));
}

// There are three outcomes: a failure, a success without a history (null), and a success with one.
// The object form needs both keys, where null does not count as a list, and skips unknown ones.
// The array form is past, then future, and must have exactly two items.
TEST(EditReader, HistoryArgument) {
    struct Case {
        const char* text;
        bool ok;
        bool present;
        std::size_t past, future;
    };
    const Case cases[] = {
        {"null", true, false, 0, 0},
        {R"({"past":[{},{}],"future":[{}]})", true, true, 2, 1},
        {R"({"past":[],"future":[],"other":1})", true, true, 0, 0},
        {R"([[{}],[]])", true, true, 1, 0},
        {R"({"past":[]})", false, false, 0, 0},
        {R"({"future":[]})", false, false, 0, 0},
        {R"([[],[],[]])", false, false, 0, 0},
        {R"({"past":[{"fill":"x"}],"future":[]})", false, false, 0, 0},
        {R"({"past":null,"future":[]})", false, false, 0, 0},
        {"3", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        auto h = read_edit_history_value(json::parse(c.text));
        ASSERT_EQ(h.ok(), c.ok) << c.text;
        // An expected failure ends the row here; opening the result below would need a value.
        if (!h) continue;
        ASSERT_EQ(h->has_value(), c.present) << c.text;
        // For null the result is good but holds nothing, so there are no lists to count.
        if (!c.present) continue;
        EXPECT_EQ((*h)->past.size(), c.past) << c.text;
        EXPECT_EQ((*h)->future.size(), c.future) << c.text;
    }
}

// Every sample goes from the ordered text to a record, on to the stored text and back. Equality is
// exact on doubles, so a single digit lost in writing would show. The failing text is printed in
// most messages, so a sample can be tried alone.
TEST(EditRoundTrip, OrderedThenStoredThenReadGivesTheSameRecord) {
    testing::EditSampler sampler(20240611);
    std::vector<Edit> all;
    for (int i = 0; i < 3000; ++i) {
        const Edit e = sampler.next();
        all.push_back(e);
        auto from_ordered = parse_edit(serialize_edit(e));
        ASSERT_TRUE(from_ordered) << serialize_edit(e) << ": " << from_ordered.error();
        EXPECT_EQ(*from_ordered, e) << serialize_edit(e);
        const std::string stored = stored_edit_text(*from_ordered);
        auto from_stored = parse_edit(stored);
        ASSERT_TRUE(from_stored) << stored;
        EXPECT_EQ(*from_stored, e) << stored;
        // Writing what was just read must give the same bytes, so reading and saving an unchanged
        // edit leaves its stored text as it was.
        EXPECT_EQ(stored_edit_text(*from_stored), stored);
        // The parsed value has to lead back to the same edit as the text does.
        EXPECT_EQ(read_edit_value(edit_to_stored_json(e).value).value(), e);
    }
    // All samples once more as one list, which also checks that entries keep their order and
    // number.
    auto list = parse_edit_list(serialize_edit_list(all));
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, all);
}

}  // namespace
}  // namespace kestil::edit
