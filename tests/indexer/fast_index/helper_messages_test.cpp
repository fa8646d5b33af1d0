// The helper channel's message bodies: the exact bytes each message is written as, every message
// read back, and the fixed texts (with or without a position) of bodies that are not a message.
#include <gtest/gtest.h>

#include "indexer/fast_index/helper_messages.h"

namespace kestil::fast_index {
namespace {

// Compares whole strings, so field order, spacing and escaping are all fixed. The bodies are built
// by the encoder while the table is filled, and the loop only compares them.
TEST(HelperMessages, EveryMessageIsWrittenCompactWithKindFirst) {
    struct Case {
        std::string body;
        std::string expected;
    };
    // An absent optional list leaves its key out altogether, while an absent entry inside `facts`
    // is written as null, so that positions still match those in `paths`. Control characters are
    // escaped, with the short form where JSON has one, and text outside ASCII is written as it
    // stands.
    const std::vector<Case> cases = {
        {encode_request(StopRequest{}), R"({"kind":"stop"})"},
        {encode_request(HelloRequest{"0123456789abcdef0123456789abcdef", "en"}),
         R"({"kind":"hello","nonce":"0123456789abcdef0123456789abcdef","locale":"en"})"},
        {encode_request(EnumerateRequest{"/mnt/d/\"q\"\\\x01\b\t\n\f\r/写真", "ja"}),
         "{\"kind\":\"enumerate\",\"root\":\"/mnt/d/\\\"q\\\"\\\\\\u0001\\b\\t\\n\\f\\r/写真\",\"locale\":\"ja\"}"},
        {encode_response(ReadyResponse{}), R"({"kind":"ready"})"},
        {encode_response(PathsResponse{}), R"({"kind":"paths","paths":[]})"},
        {encode_response(PathsResponse{{"/a.jpg", "/b.jpg"}, std::vector<std::optional<scan::CandidateFacts>>{
                                                              scan::CandidateFacts{10, -5, 999999999}, std::nullopt},
                                       std::nullopt}),
         R"({"kind":"paths","paths":["/a.jpg","/b.jpg"],"facts":[[10,-5,999999999],null]})"},
        {encode_response(PathsResponse{{"/a.jpg"}, std::nullopt, std::vector<std::string>{"/empty", "/x"}}),
         R"({"kind":"paths","paths":["/a.jpg"],"folders":["/empty","/x"]})"},
        {encode_response(ErrorResponse{"Could not \"open\""}), R"({"kind":"error","message":"Could not \"open\""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.body, c.expected);
    // These lengths are fixed by the compact form: {"kind":"stop"} is 1 + 6 + 1 + 6 + 1 = 15
    // bytes. A stray space or an extra empty field would show up here.
    EXPECT_EQ(encode_request(StopRequest{}).size(), 15u);
    EXPECT_EQ(encode_response(ReadyResponse{}).size(), 16u);
    EXPECT_EQ(encode_response(PathsResponse{}).size(), 27u);
}

TEST(HelperMessages, EveryMessageReadsBackAsWritten) {
    // \x1f is the last of the control characters that JSON requires to be escaped, and the three
    // bytes after the slash are one character in UTF-8; both must come back byte for byte.
    const std::vector<Request> requests = {
        StopRequest{}, HelloRequest{"ABCDEF0123456789abcdef0123456789", "en"},
        EnumerateRequest{"/mnt/\"x\"\\\x1f/\xe2\x82\xac", "ja"}};
    for (const auto& r : requests) {
        auto back = decode_request(encode_request(r));
        ASSERT_TRUE(back) << back.error();
        // Request is a variant, so equality covers which message it is as well as its fields.
        EXPECT_EQ(*back, r);
    }
    // The facts use both ends of the 64-bit range: a size of INT64_MAX and seconds of INT64_MIN,
    // since times before 1970 are negative. The null beside them must come back as an absent entry
    // and not as zeros.
    const std::vector<Response> responses = {
        ReadyResponse{}, ErrorResponse{"nope\n"}, PathsResponse{},
        PathsResponse{{"/a", "/b"},
                      std::vector<std::optional<scan::CandidateFacts>>{scan::CandidateFacts{INT64_MAX, INT64_MIN, 0},
                                                                       std::nullopt},
                      std::nullopt},
        PathsResponse{{"/a"}, std::nullopt, std::vector<std::string>{"/d", "/d/e"}}};
    for (const auto& r : responses) {
        auto back = decode_response(encode_response(r));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, r);
    }
}

// What a reader has to accept although the writer here does not produce it.
TEST(HelperMessages, LenientWhereTheFormatAllowsIt) {
    struct Case {
        std::string body;
        Request expected;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"hello","nonce":"n"})", HelloRequest{"n", "ja"}},
        {R"({"root":"/r","kind":"enumerate"})", EnumerateRequest{"/r", "ja"}},
        {R"({"kind":"stop","x":[1,{"y":null}],"n":-1.5e3})", StopRequest{}},
        {" \t\r\n{\"kind\":\"stop\"} \n\r\t ", StopRequest{}},
        {R"({"kind":"st\u006fp"})", StopRequest{}},
        {R"({"kind":"hello","nonce":"\ud83d\ude00","locale":"fr","other":true})", HelloRequest{"\xf0\x9f\x98\x80", "fr"}},
    };
    for (const auto& c : cases) {
        auto got = decode_request(c.body);
        ASSERT_TRUE(got) << c.body << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.body;
    }
    // Unknown fields are skipped in responses too, objects and arrays included.
    auto ready = decode_response(R"({"kind":"ready","a":{"b":[1,2]},"c":3})");
    ASSERT_TRUE(ready);
    EXPECT_TRUE(std::holds_alternative<ReadyResponse>(*ready));
    auto paths = decode_response(R"({"kind":"paths","paths":["/x"]})");
    ASSERT_TRUE(paths);
    EXPECT_FALSE(std::get<PathsResponse>(*paths).facts) << "facts are this program's addition and may be absent";
}

TEST(HelperMessages, BodiesThatAreNotAMessage) {
    // Shared by the request and response tables: a body, and the complete error text expected for
    // it.
    struct Case {
        std::string body;
        std::string text;
    };
    const std::vector<Case> requests = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\n\n", "EOF while parsing a value at line 3 column 0"},
        {"42", "invalid type: integer `42`, expected internally tagged enum Request at line 1 column 2"},
        {"-1.5", "invalid type: floating point `-1.5`, expected internally tagged enum Request at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum Request at line 1 column 4"},
        {"null", "invalid type: null, expected internally tagged enum Request at line 1 column 4"},
        {R"("stop")", "invalid type: string \"stop\", expected internally tagged enum Request at line 1 column 6"},
        {"[]", "invalid type: sequence, expected internally tagged enum Request at line 1 column 2"},
        {"{}", "missing field `kind` at line 1 column 2"},
        {R"({"nonce":"n"})", "missing field `kind` at line 1 column 13"},
        {R"({"kind":"stop","kind":"stop"})", "duplicate field `kind` at line 1 column 21"},
        {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {R"({"kind":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
        {R"({"kind":"Stop"})", "unknown variant `Stop`, expected one of `hello`, `enumerate`, `stop` at line 1 column 14"},
        {R"({"kind":"hello"})", "missing field `nonce`"},
        {R"({"kind":"enumerate","locale":"en"})", "missing field `root`"},
        {R"({"kind":"hello","nonce":"a","locale":"en","locale":"ja"})", "duplicate field `locale`"},
        {R"({"kind":"hello","nonce":"a","nonce":"b"})", "duplicate field `nonce`"},
        {R"({"kind":"hello","nonce":"a","locale":null})", "invalid type: null, expected a string"},
        {R"({"kind":"enumerate","root":7})", "invalid type: integer `7`, expected a string"},
        {R"({"kind":"stop"}x)", "trailing characters at line 1 column 16"},
        {"{\"kind\":\"stop\"}\n {}", "trailing characters at line 2 column 2"},
        {R"({"kind" "stop"})", "expected `:` at line 1 column 9"},
        {R"({"kind":"stop",})", "trailing comma at line 1 column 16"},
        {R"({"kind":"stop")", "EOF while parsing an object at line 1 column 14"},
        {R"({"kind":"sto)", "EOF while parsing a string at line 1 column 12"},
        {R"({kind:"stop"})", "key must be a string at line 1 column 2"},
        {"{\"kind\":\"st\x01op\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
        {"{\"kind\":\"stop\",\"x\":\"\xff\"}", "invalid unicode code point at line 1 column 21"},
        {R"({"kind":"stop","x":01})", "invalid number at line 1 column 21"},
        {R"({"kind":"stop","x":tru})", "expected ident at line 1 column 23"},
    };
    // The ASSERT guards the next line, since error() may only be asked of a result that failed.
    // The body is printed because the loop gives no other hint of which case broke.
    for (const auto& c : requests) {
        auto got = decode_request(c.body);
        ASSERT_FALSE(got) << c.body;
        EXPECT_EQ(got.error(), c.text) << c.body;
    }
    // `facts` must have as many entries as `paths`, and each entry is null or exactly three
    // numbers: a size that is not negative, seconds, and nanoseconds below 1000000000. Leaving a
    // list out is not the same as sending it wrong: `paths` is required, and `folders` may be
    // absent but must be a sequence when given.
    const std::vector<Case> responses = {
        {R"({"kind":"Ready"})", "unknown variant `Ready`, expected one of `ready`, `paths`, `error` at line 1 column 15"},
        {R"({"kind":"paths"})", "missing field `paths`"},
        {R"({"kind":"paths","paths":null})", "invalid type: null, expected a sequence"},
        {R"({"kind":"paths","paths":{}})", "invalid type: map, expected a sequence"},
        {R"({"kind":"paths","paths":["/a",3]})", "invalid type: integer `3`, expected a string"},
        {R"({"kind":"error"})", "missing field `message`"},
        {R"({"kind":"error","message":["x"]})", "invalid type: sequence, expected a string"},
        {R"({"kind":"paths","paths":["/a"],"facts":[[1,2,3],null]})", "invalid length 2, expected one entry per path"},
        {R"({"kind":"paths","paths":["/a"],"facts":[[1,2]]})",
         "invalid length 2, expected a size, seconds and nanoseconds"},
        {R"({"kind":"paths","paths":["/a"],"facts":[[-1,2,3]]})", "invalid value: integer `-1`, expected a size"},
        {R"({"kind":"paths","paths":["/a"],"facts":[[1,2,1000000000]]})",
         "invalid value: integer `1000000000`, expected nanoseconds below one second"},
        {R"({"kind":"paths","paths":["/a"],"facts":["x"]})",
         "invalid type: string \"x\", expected a file's size and modification time"},
        {R"({"kind":"paths","paths":[],"folders":"/a"})", "invalid type: string \"/a\", expected a sequence"},
        {R"({"kind":"paths","paths":[],"folders":["/a"],"folders":[]})", "duplicate field `folders`"},
    };
    for (const auto& c : responses) {
        auto got = decode_response(c.body);
        ASSERT_FALSE(got) << c.body;
        EXPECT_EQ(got.error(), c.text) << c.body;
    }
}

// The limit keeps a deeply nested body from using up the stack, even when the nesting sits in a
// field that is skipped.
TEST(HelperMessages, NestingStopsAtTheHundredTwentyEighthLevel) {
    // Builds the object plus levels - 1 arrays inside one another. `levels` must be at least 2,
    // because with 1 the field x would have no value and the body would fail as bad JSON.
    auto nested = [](int levels) {  // the body's object is level 1
        std::string inner;
        for (int i = 1; i < levels; ++i) inner += "[";
        for (int i = 1; i < levels; ++i) inner += "]";
        return R"({"kind":"stop","x":)" + inner + "}";
    };
    EXPECT_TRUE(decode_request(nested(127)));
    auto deep = decode_request(nested(128));
    ASSERT_FALSE(deep);
    // The text before the first bracket is 19 characters long and nested(128) opens 127 arrays, so
    // the bracket that reaches level 128 is at column 19 + 127 = 146. The error comes at that
    // bracket, before any closing one is read.
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 146");
}

}  // namespace
}  // namespace kestil::fast_index
