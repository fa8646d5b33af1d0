// Decoding the roots file: what it accepts, and the error text of each thing it rejects.
#include <gtest/gtest.h>

#include "indexer/roots/root_manifest.h"

namespace kestil::roots {
namespace {

TEST(RootManifest, AcceptedForms) {
    const RootManifest empty{1, {}};
    const RootManifest two{1, {{"/photos/a", RootPolicy::Always}, {"C:\\odd path\\\"q\"", RootPolicy::Excluded}}};
    struct Case {
        const char* text;
        RootManifest expected;
    };
    const Case cases[] = {
        {R"({"version": 1, "roots": []})", empty},
        {R"({"roots":[],"version":1})", empty},
        {R"( {"extra": {"deep": [1, {"x": null}], "s": "\"}"}, "roots": [], "version": 1, "more": -2.5e3} )", empty},
        {"[1, []]", empty},
        {"{\n  \"version\": 1,\n  \"roots\": [\n    {\n      \"path\": \"/photos/a\",\n      \"policy\": \"always\"\n    },\n"
         "    {\"policy\": \"excluded\", \"path\": \"C:\\\\odd path\\\\\\\"q\\\"\"}\n  ]\n}",
         two},
        {R"({"version":1,"roots":[["/photos/a","always"],["C:\\odd path\\\"q\"","excluded"]]})", two},
        {R"({"version":4294967295,"roots":[]})", RootManifest{4294967295u, {}}},
        {R"({"version":0,"roots":[{"path":"\u00e9\ud83d\ude00","policy":"once"}]})",
         RootManifest{0, {{"\xc3\xa9\xf0\x9f\x98\x80", RootPolicy::Once}}}},
        {R"({"version":1,"roots":[{"path":"","policy":"once","path2":1}]})", RootManifest{1, {{"", RootPolicy::Once}}}},
    };
    for (const auto& c : cases) {
        auto m = decode_root_manifest(c.text);
        ASSERT_TRUE(m) << c.text << "\n -> " << m.error();
        EXPECT_EQ(*m, c.expected) << c.text;
    }
}

TEST(RootManifest, RejectedFormsAndTheirErrors) {
    struct Case {
        const char* text;
        const char* error;  // the whole message
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {R"({"version": 1})", "missing field `roots` at line 1 column 14"},
        {R"({})", "missing field `version` at line 1 column 2"},
        {R"({"version":1,"roots":[{"path":"/a"}]})", "missing field `policy` at line 1 column 35"},
        {R"({"version":1,"roots":[{"path":"/a","path":"/b","policy":"once"}]})", "duplicate field `path` at line 1 column 41"},
        {R"({"version":1,"version":1,"roots":[]})", "duplicate field `version` at line 1 column 22"},
        {R"({"version": 1.0, "roots": []})", "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
        {R"({"version": 1e0, "roots": []})", "invalid type: floating point `1.0`, expected u32 at line 1 column 15"},
        {R"({"version": -1, "roots": []})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {R"({"version": 4294967296, "roots": []})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
        {R"({"version": "1", "roots": []})", "invalid type: string \"1\", expected u32 at line 1 column 15"},
        {R"({"version": 1, "roots": {}})", "invalid type: map, expected a sequence at line 1 column 25"},
        {R"({"version":1,"roots":[{"path":"/a","policy":"Always"}]})",
         "unknown variant `Always`, expected one of `once`, `always`, `excluded` at line 1 column 52"},
        {R"({"version":1,"roots":[{"path":"/a","policy":1}]})", "invalid type: integer `1`, expected enum RootPolicy at line 1 column 45"},
        {R"({"version":1,"roots":[{"path":5,"policy":"once"}]})", "invalid type: integer `5`, expected a string at line 1 column 31"},
        {R"({"version":1,"roots":["/a"]})", "invalid type: string \"/a\", expected struct RootSetting at line 1 column 26"},
        {"null", "invalid type: null, expected struct RootManifest at line 1 column 4"},
        {"[1]", "invalid length 1, expected struct RootManifest with 2 elements at line 1 column 3"},
        {"[1, [], 3]", "trailing characters at line 1 column 9"},
        {"[1, [],]", "trailing comma at line 1 column 8"},
        {R"({"version":1,"roots":[],})", "trailing comma at line 1 column 25"},
        {R"({"version":1,"roots":[["/a","once"],]})", "trailing comma at line 1 column 37"},
        {R"({"version":1,"roots":[]} x)", "trailing characters at line 1 column 26"},
        {R"({"version":1,"roots":[])", "EOF while parsing an object at line 1 column 23"},
        {R"({"version":1,"roots":[{"path":"/a)", "EOF while parsing a string at line 1 column 33"},
        {R"({"version":1,"roots":[],"x":tru})", "expected ident at line 1 column 32"},
        {R"({"version":1,"roots":[],"x":01})", "invalid number at line 1 column 30"},
        {R"({"version":1,"roots":[],"x":"\q"})", "invalid escape at line 1 column 31"},
        {"{\"version\":1,\"roots\":[],\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 31"},
        {R"({"version":1,"roots":[],"x":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 35"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto m = decode_root_manifest(c.text);
        ASSERT_FALSE(m) << c.text;
        EXPECT_EQ(m.error(), c.error) << c.text;
    }
}

TEST(RootManifest, NestingIsLimited) {
    auto nested = [](int levels) {
        // The manifest object is level 1; the rest sits in an ignored member.
        std::string text = R"({"version":1,"roots":[],"x":)";
        text += std::string(static_cast<std::size_t>(levels - 1), '[');
        text += std::string(static_cast<std::size_t>(levels - 1), ']');
        return text + "}";
    };
    EXPECT_TRUE(decode_root_manifest(nested(128)));
    auto deep = decode_root_manifest(nested(129));
    ASSERT_FALSE(deep);
    EXPECT_TRUE(deep.error().starts_with("recursion limit exceeded")) << deep.error();
    // Very deep input fails cleanly instead of exhausting the stack.
    EXPECT_FALSE(decode_root_manifest(nested(200000)));
}

TEST(RootManifest, PolicyNames) {
    EXPECT_EQ(root_policy_name(RootPolicy::Once), "once");
    EXPECT_EQ(root_policy_name(RootPolicy::Always), "always");
    EXPECT_EQ(root_policy_name(RootPolicy::Excluded), "excluded");
}

}  // namespace
}  // namespace kestil::roots
