// Reading the shell's configuration from the command line and the environment.
#include <gtest/gtest.h>

#include <map>

#include "platform/shell/shell.h"
#include "platform/shell/tokens.h"

namespace kestil::shell {
namespace {

// Checks how the shell turns arguments and environment into a configuration, and the two things
// that go with it: the port derived from a directory and the window tokens. The configuration test
// is a table: each row becomes an argument list and an environment lookup, is passed to
// `shell_config_from_args`, and is compared with either the expected error or the expected serve
// address. No real environment variable is read or changed, so the rows do not depend on the
// machine or on one another.
struct ConfigCase {
    const char* name;
    std::vector<const char*> args;
    std::map<std::string, std::string> env;
    bool ok;
    std::optional<std::pair<std::string, int>> serve;  // host, port when serve mode
    // Compared in full, and only in rows where `ok` is false.
    std::string error;
};

TEST(ShellConfig, FromArgumentsAndEnvironment) {
    const std::vector<ConfigCase> cases = {
        {"display present: desktop", {}, {{"DISPLAY", ":0"}}, true, std::nullopt, ""},
        {"wayland present: desktop", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true, std::nullopt, ""},
        {"no display: serve", {}, {}, true, std::pair<std::string, int>{"127.0.0.1", 0}, ""},
        {"empty display values: serve", {}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true, std::pair<std::string, int>{"127.0.0.1", 0}, ""},
        {"asked for serve", {"--serve-http"}, {{"DISPLAY", ":0"}}, true, std::pair<std::string, int>{"127.0.0.1", 0}, ""},
        {"serve at an address", {"--other", "--serve-http=127.0.0.2:8080"}, {{"DISPLAY", ":0"}}, true, std::pair<std::string, int>{"127.0.0.2", 8080}, ""},
        {"localhost", {"--serve-http=localhost:9"}, {}, true, std::pair<std::string, int>{"127.0.0.1", 9}, ""},
        {"not loopback", {"--serve-http=0.0.0.0:8080"}, {}, false, std::nullopt,
         "--serve-http: \"0.0.0.0\" is not a loopback address; only 127.0.0.0/8 is served"},
        {"a name", {"--serve-http=example.org:80"}, {}, false, std::nullopt,
         "--serve-http: \"example.org\" is not a loopback address; only 127.0.0.0/8 is served"},
        {"port too big", {"--serve-http=127.0.0.1:70000"}, {}, false, std::nullopt,
         "--serve-http: \"70000\" is not a port number (0 to 65535)"},
        {"no port", {"--serve-http=127.0.0.1"}, {}, false, std::nullopt, "--serve-http expects HOST:PORT, got \"127.0.0.1\""},
        {"fixed token", {}, {{"ORMELA_HTTP_TOKEN", "a-token-for-scripts_1"}}, true, std::pair<std::string, int>{"127.0.0.1", 0}, ""},
        {"short token", {}, {{"ORMELA_HTTP_TOKEN", "short"}}, false, std::nullopt, "ORMELA_HTTP_TOKEN must be 16 to 256 characters long"},
        {"token with a separator", {}, {{"ORMELA_HTTP_TOKEN", "abcdefghijklmnop;q"}}, false, std::nullopt,
         "ORMELA_HTTP_TOKEN may hold only A-Z, a-z, 0-9, '.', '_', '~' and '-'"},
    };
    for (const auto& c : cases) {
        // The first entry stands for the program name, as in a real `argv`, so the options under
        // test start at index 1.
        std::vector<const char*> argv{"kestil"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Behaves like `getenv`: null for a missing name, otherwise a pointer into the row's own
        // string, which stays valid while the row is in use.
        auto env = [&](const char* n) -> const char* {
            auto it = c.env.find(n);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        auto r = shell_config_from_args(static_cast<int>(argv.size()), argv.data(), env);
        // Has to stop the test on a mismatch, because the lines below read either the error or the
        // value and only one of them is there.
        ASSERT_EQ(r.ok(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(r.error(), c.error) << c.name;
            continue;
        }
        ASSERT_EQ(r->serve_http.has_value(), c.serve.has_value()) << c.name;
        if (c.serve) {
            EXPECT_EQ(r->serve_http->host, c.serve->first) << c.name;
            EXPECT_EQ(r->serve_http->port, c.serve->second) << c.name;
        }
        if (c.env.count("ORMELA_HTTP_TOKEN")) {
            EXPECT_EQ(r->main_token, c.env.at("ORMELA_HTTP_TOKEN"));
        }
    }
}

TEST(ShellConfig, DerivedPortIsStablePerDirectoryAndAboveOutgoingPorts) {
    const std::string a = "/home/u/.local/share/kestil";
    EXPECT_EQ(derived_port(a), derived_port(a));
    // The range checked below has 4500 ports (61000 to 65499), so two directories can share one.
    // This shows that the path matters, not that every path gets its own port.
    EXPECT_NE(derived_port(a), derived_port(a + "2"));
    for (const std::string& d : {a, std::string("/x"), std::string(""), std::string("/tmp/kestil-test-abc")}) {
        // Linux by default picks ports for outgoing connections from 32768 to 60999, so a port
        // from 61000 up does not collide with one of those.
        EXPECT_GE(derived_port(d), 61000);
        EXPECT_LT(derived_port(d), 65500);
    }
}

TEST(ShellTokens, RandomTokensDifferAndIdentifyTheirWindow) {
    auto a = random_token();
    auto b = random_token();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), 64u);
    EXPECT_NE(*a, *b);
    WindowTokens t;
    t.add("main", *a);
    t.add("splash", *b);
    EXPECT_EQ(t.label_for(*a), "main");
    EXPECT_EQ(t.label_for(*b), "splash");
    // Dropping the first character leaves 63 of the 64, so a partial match must not identify a
    // window. The empty token below must not either.
    EXPECT_EQ(t.label_for(a->substr(1)), std::nullopt);
    EXPECT_EQ(t.label_for(""), std::nullopt);
}

}  // namespace
}  // namespace kestil::shell
