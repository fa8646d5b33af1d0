// The endpoint rule, the redirect policy and the manifest's first stage.
#include <gtest/gtest.h>

#include "app/update/endpoint_policy.h"

namespace kestil::app::update {
namespace {

// Checks which addresses the updater may contact and which manifest texts pass the first stage.
// allowed() parses a text and applies the endpoint rule for kHost, so a text that does not parse
// counts as refused. The redirect policy is built for the same host and judges the next URL
// together with the hops before it. The manifest test covers size and JSON syntax but not the
// meaning of the fields.
constexpr const char* kHost = kDefaultDownloadHost;

bool allowed(const std::string& text) {
    auto url = net::parse_url(text);
    return url && is_allowed_update_endpoint(*url, kHost);
}

TEST(EndpointPolicy, TheStableEndpointAndItsLookAlikes) {
    UpdateSettings settings;
    const std::string endpoint = stable_endpoint(settings);
    // Spelled out by hand, so that a changed default host or path fails here instead of moving
    // along with the constant.
    EXPECT_EQ(std::string(kHost).size(), 31u);
    EXPECT_EQ(endpoint, "https://downloads.kestil-photos.example/updates/stable/linux-x64/latest.json");
    const std::string path = "/updates/stable/linux-x64/latest.json";
    // The host must match as a whole, in any letter case; a prefix, subdomain or suffix fails.
    // Port 443 is the https default and equals no port, 8443 does not. Path and query are free,
    // but user info and a fragment, even an empty one, are refused.
    const std::vector<std::pair<std::string, bool>> cases = {
        {endpoint, true},
        {"http://" + std::string(kHost) + path, false},
        {"https://" + std::string(kHost) + ":443" + path, true},
        {"https://" + std::string(kHost) + ":8443" + path, false},
        {"https://DOWNLOADS.Kestil-Photos.EXAMPLE" + path, true},
        {"https://other.example" + path, false},
        {"https://evil-" + std::string(kHost) + path, false},
        {"https://x." + std::string(kHost) + path, false},
        {"https://" + std::string(kHost) + ".evil.example" + path, false},
        {"https://93.184.216.34" + path, false},
        {"https://[::1]" + path, false},
        {"https://user@" + std::string(kHost) + path, false},
        {"https://user:pw@" + std::string(kHost) + path, false},
        {"https://:pw@" + std::string(kHost) + path, false},
        {endpoint + "?channel=beta&x=%20", true},
        {"https://" + std::string(kHost) + "/any/other/path", true},
        {endpoint + "#x", false},
        {endpoint + "#", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(allowed(text), expected) << text;
}

TEST(EndpointPolicy, RedirectsFollowOnlyWhenEveryHopPasses) {
    const auto policy = update_redirect_policy(kHost);
    const auto u = [](const std::string& s) { return *net::parse_url(s); };
    const std::string base = "https://" + std::string(kHost);
    EXPECT_TRUE(policy(u(base + "/b"), {u(base + "/a")}));
    EXPECT_FALSE(policy(u("https://cdn.example/b"), {u(base + "/a")}));
    EXPECT_FALSE(policy(u("http://" + std::string(kHost) + "/b"), {u(base + "/a")}));
    // The target and the first hop are fine; the foreign host between them is enough to stop the
    // chain.
    EXPECT_FALSE(policy(u(base + "/c"), {u(base + "/a"), u("https://cdn.example/b")}));
}

TEST(EndpointPolicy, ManifestSizeLimitAndJsonForm) {
    // Two quotes and kManifestLimit - 2 letters make a valid JSON string of exactly the limit,
    // which is still accepted. The extra blank below would be harmless as JSON, so it fails for
    // size alone.
    std::string exact = "\"" + std::string(kManifestLimit - 2, 'x') + "\"";
    ASSERT_EQ(exact.size(), kManifestLimit);
    EXPECT_TRUE(parse_update_manifest(exact).ok());
    EXPECT_EQ(parse_update_manifest(exact + " ").error(), kManifestTooLarge);
    EXPECT_TRUE(parse_update_manifest("{\"a\":1}  \n").ok());
    EXPECT_TRUE(parse_update_manifest("[1,2]").ok());  // not an object: the release parser refuses it
    for (const char* bad : {"", "{} x", "{", "nul"}) {
        auto r = parse_update_manifest(bad);
        ASSERT_FALSE(r.ok()) << bad;
        // rfind from position 0 can match only at the start, so this compares the prefix and
        // leaves the parser's detail open.
        EXPECT_EQ(r.error().rfind("Invalid update manifest: ", 0), 0u) << r.error();
    }
    // A server cannot make the reader recurse deeply.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(parse_update_manifest(deep).error().rfind("Invalid update manifest: ", 0), 0u);
}

}  // namespace
}  // namespace kestil::app::update
