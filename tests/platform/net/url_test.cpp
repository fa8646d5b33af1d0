// The URL parser against a table of node's answers (url_table.json, made by
// url_table.mjs), and the one place where we differ on purpose: hosts that need IDNA.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/net/url.h"

namespace kestil::net {
namespace {

// Feeds inputs to parse_url and compares what the parsed Url gives back, first in bulk from a JSON
// table, then by hand for refusals and for host kinds and numbers that strings alone would not
// show. load_table reads the file from the source tree at run time, so KESTIL_SOURCE_DIR must
// point at a checkout. The small text helpers turn the typed port and host into the table's string
// form before comparing.
nlohmann::json load_table() {
    std::ifstream in(std::string(KESTIL_SOURCE_DIR) + "/tests/platform/net/url_table.json");
    return nlohmann::json::parse(in);
}

std::string port_text(const Url& u) { return u.port ? std::to_string(*u.port) : std::string(); }
std::string hostname_text(const Url& u) { return u.host_text(); }

TEST(UrlParser, MatchesNodeOnEveryTableCase) {
    const auto table = load_table();
    // Guards against a cut-down table, with which the loop would pass having checked little.
    ASSERT_GT(table["cases"].size(), 200u);
    for (const auto& row : table["cases"]) {
        const std::string input = row["input"];
        // Lives outside the if because parse_url is handed a pointer to it further down.
        std::optional<Url> base;
        std::string label = "input \"" + input + "\"";
        if (row.contains("base")) {
            auto b = parse_url(row["base"].get<std::string>());
            ASSERT_TRUE(b.ok()) << row["base"];
            base = *b;
            label += " against \"" + row["base"].get<std::string>() + "\"";
        }
        auto url = parse_url(input, base ? &*base : nullptr);
        // Rows without the key count as expected successes. The message may call href() because
        // gtest evaluates it only if the expectation fails, which means a Url exists.
        if (row.value("failure", false)) {
            EXPECT_FALSE(url.ok()) << label << " parsed as " << url->href();
            continue;
        }
        ASSERT_TRUE(url.ok()) << label << ": " << url.error();
        EXPECT_EQ(url->href(), row["href"]) << label;
        EXPECT_EQ(url->scheme + ":", row["protocol"]) << label;
        EXPECT_EQ(url->username, row["username"]) << label;
        EXPECT_EQ(url->password, row["password"]) << label;
        EXPECT_EQ(hostname_text(*url), row["hostname"]) << label;
        EXPECT_EQ(port_text(*url), row["port"]) << label;
        EXPECT_EQ(url->pathname(), row["pathname"]) << label;
        EXPECT_EQ(url->search(), row["search"]) << label;
        EXPECT_EQ(url->hash(), row["hash"]) << label;
    }
}

TEST(UrlParser, RefusesHostsThatNeedIdna) {
    // The literal is split because a hex escape would swallow the following "c" as another digit.
    for (const char* input : {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/",
                              "https://ex%C3%A4mple.org/", "https://\xEF\xBC\xA1.example/"}) {
        auto url = parse_url(input);
        ASSERT_FALSE(url.ok()) << input;
        EXPECT_NE(url.error().find("internationalised"), std::string::npos) << url.error();
    }
    // Non-ASCII stays allowed where no IDNA is involved.
    auto opaque = parse_url("sc://b\xC3\xBC" "cher/");
    ASSERT_TRUE(opaque.ok());
    EXPECT_EQ(opaque->host_text(), "b%C3%BCcher");
}

TEST(UrlParser, RefusesInputThatIsNotUtf8) {
    EXPECT_FALSE(parse_url("https://h/\xFF").ok());
    EXPECT_FALSE(parse_url("https://h/\xED\xA0\x80").ok());  // a surrogate
}

TEST(UrlParser, HostKindsAndNumbers) {
    auto v4 = parse_url("https://0x7f.1/");
    ASSERT_TRUE(v4.ok());
    EXPECT_EQ(v4->host->kind, HostKind::Ipv4);
    // The last part fills the remaining three bytes: 0x7f.1 is 127.0.0.1.
    EXPECT_EQ(v4->host->ipv4, 0x7F000001u);
    auto v6 = parse_url("https://[::1]:8443/");
    ASSERT_TRUE(v6.ok());
    EXPECT_EQ(v6->host->kind, HostKind::Ipv6);
    EXPECT_EQ(v6->host->ipv6[7], 1);
    EXPECT_EQ(v6->port_or_default(), 8443);
    auto dflt = parse_url("https://h:443/");
    ASSERT_TRUE(dflt.ok());
    // 443 is the https default, so port stays empty and port_or_default supplies it.
    EXPECT_FALSE(dflt->port.has_value());
    EXPECT_EQ(dflt->port_or_default(), 443);
}

}  // namespace
}  // namespace kestil::net
