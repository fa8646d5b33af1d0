// The release parser: the manifest's two forms, version rules, platform keys and faults.
#include <gtest/gtest.h>

#include "app/update/release_manifest.h"

namespace kestil::app::update {
namespace {

using nlohmann::json;

// Checks how a manifest turns into an offer, no offer or an error for a program running as 1.1.3.
// entry() and manifest() build small valid documents, and parse() runs parse_release on them with
// downgrades off. A failed Result means a bad manifest, an empty optional means nothing newer, and
// a filled one carries the release, so the tests look at ok() before has_value(). The last test
// calls the check for publication times directly, which returns a problem or nothing.
const ReleaseVersion kCurrent = *parse_semver("1.1.3");
const std::string kUrl = "https://downloads.kestil-photos.example/pkg.tar.gz";

// The signature is just carried along: the parser must hand back the same text, and no test here
// verifies it.
json entry() { return {{"url", kUrl}, {"signature", "c2ln"}}; }
json manifest(const std::string& version) {
    // nlohmann::json turns a braced list into an object only if each element is a pair starting
    // with a string. The doubled braces after "platforms" are therefore needed; with single ones
    // it would be an array of a string and an object.
    return {{"version", version}, {"notes", "Fixes"}, {"platforms", {{"linux-x86_64-tar", entry()}}}};
}

Result<std::optional<ReleaseDescriptor>> parse(const json& m) { return parse_release(m, kCurrent, false); }

TEST(ReleaseManifest, ComparesWithTheRunningVersion) {
    // The order is that of semantic versioning: 1.1.3-rc.1 ranks below 1.1.3 and is not offered,
    // while 1.1.4-beta.1 ranks above it and is. A leading "v" is dropped from the offered version,
    // but the build part of 2.0.0+b7 is kept.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"1.1.3", std::nullopt}, {"v1.1.3", std::nullopt},       {"1.1.3-rc.1", std::nullopt},
        {"1.1.2", std::nullopt}, {"1.1.4", "1.1.4"},             {"v1.1.4", "1.1.4"},
        {"1.1.4-beta.1", "1.1.4-beta.1"},                        {"2.0.0+b7", "2.0.0+b7"},
    };
    for (const auto& [version, offered] : cases) {
        auto r = parse(manifest(version));
        ASSERT_TRUE(r.ok()) << version << ": " << r.error();
        // An ASSERT, because the checks below dereference the optional.
        ASSERT_EQ(r->has_value(), offered.has_value()) << version;
        if (offered) {
            EXPECT_EQ((*r)->version, *offered);
            EXPECT_EQ((*r)->notes, "Fixes");
            EXPECT_EQ((*r)->url.href(), kUrl);
            EXPECT_EQ((*r)->signature, "c2ln");
        }
    }
    // With downgrades allowed any different version is offered.
    auto down = parse_release(manifest("1.0.0"), kCurrent, true);
    ASSERT_TRUE(down.ok() && down->has_value());
}

TEST(ReleaseManifest, PlatformKeysAndTheDynamicForm) {
    // The shorter key is enough when linux-x86_64-tar is absent.
    json second = {{"version", "1.2.0"}, {"platforms", {{"linux-x86_64", entry()}}}};
    auto r = parse(second);
    ASSERT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "" : r.error());

    json other = {{"version", "1.2.0"}, {"platforms", {{"windows-x86_64", entry()}}}};
    EXPECT_EQ(parse(other).error(),
              "None of the fallback platforms `[\"linux-x86_64-tar\", \"linux-x86_64\"]` were found in the response "
              "`platforms` object");
    other["version"] = "1.0.0";  // an older release is no news, whatever its platforms
    auto older = parse(other);
    ASSERT_TRUE(older.ok());
    EXPECT_FALSE(older->has_value());

    // Without "platforms" the url and signature stand at the top level.
    json dynamic = {{"version", "1.2.0"}, {"url", kUrl}, {"signature", "c2ln"}};
    auto d = parse(dynamic);
    ASSERT_TRUE(d.ok() && d->has_value());
    // The fields go one at a time to show the order of the checks: with only the signature gone it
    // is the one reported, and with both gone the url is named first.
    dynamic.erase("signature");
    EXPECT_EQ(parse(dynamic).error(), "the `signature` field was not set on the updater response");
    dynamic.erase("url");
    EXPECT_EQ(parse(dynamic).error(), "the `url` field was not set on the updater response");
    json name_form = {{"name", "v1.2.0"}, {"url", kUrl}, {"signature", "s"}};
    // "name" can take the place of "version", and its leading "v" is dropped too.
    EXPECT_EQ((*parse(name_form))->version, "1.2.0");
}

TEST(ReleaseManifest, RefusesMalformedManifests) {
    // "version" and "name" together are refused even when they agree, and the day is checked
    // against its month, so February 30 fails. In the last case the linux-x86_64-tar entry is
    // complete, yet the broken "x" entry still fails the manifest: entries of other platforms are
    // checked too.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::array({1}), "invalid type: the update response must be a JSON object"},
        {json::object(), "missing field `version`"},
        {{{"version", "1.2.0"}, {"name", "1.2.0"}, {"url", kUrl}, {"signature", "s"}},
         "the update response holds both `version` and `name`"},
        {{{"version", 12}, {"url", kUrl}, {"signature", "s"}}, "invalid type: `version` must be a string"},
        {{{"version", "1.2"}, {"url", kUrl}, {"signature", "s"}}, "invalid value for `version`: 1.2 is not a semantic version"},
        {{{"version", "1.2.0"}, {"notes", 5}, {"url", kUrl}, {"signature", "s"}}, "invalid type: `notes` must be a string or null"},
        {{{"version", "1.2.0"}, {"pub_date", "2024-02-30T00:00:00Z"}, {"url", kUrl}, {"signature", "s"}},
         "invalid value for `pub_date`: the day is out of range"},
        {{{"version", "1.2.0"}, {"url", "not a url"}, {"signature", "s"}}, "invalid value for `url`: invalid URL: relative URL without a base"},
        {{{"version", "1.2.0"}, {"platforms", {{"linux-x86_64-tar", {{"url", kUrl}}}}}},
         "the `signature` field was not set on the updater response for platform `linux-x86_64-tar`"},
        {{{"version", "1.2.0"}, {"platforms", {{"x", {{"url", kUrl}}}, {"linux-x86_64-tar", entry()}}}},
         "the `signature` field was not set on the updater response for platform `x`"},
    };
    for (const auto& [m, text] : cases) {
        auto r = parse(m);
        ASSERT_FALSE(r.ok()) << m.dump();
        EXPECT_EQ(r.error(), text) << m.dump();
    }
}

TEST(ReleaseManifest, PublicationTimesInRfc3339Form) {
    // February 29 passes in the leap year 2024 and fails below in 2023. A small "t" or a space may
    // stand between date and time, and second 60 is allowed for leap seconds.
    for (const char* good : {"2024-02-29T12:00:00Z", "2023-12-31t23:59:60.123+09:00", "2024-01-01 00:00:00-05:30"})
        EXPECT_FALSE(rfc3339_problem(good).has_value()) << good;
    // Among the faults, a zone is required and its offset needs the colon, hour 24 is out of
    // range, a decimal point needs a digit after it, and nothing may follow the zone.
    for (const char* bad : {"", "2024-01-01", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z",
                            "2024-01-01T00:00:00", "2024-01-01T00:00:00+0900", "2024-01-01T00:00:00Zjunk",
                            "2024-01-01T00:00:00.Z"})
        EXPECT_TRUE(rfc3339_problem(bad).has_value()) << bad;
}

}  // namespace
}  // namespace kestil::app::update
