// Semantic versions (2.0.0) of releases: parsing, and the order in which the updater
// compares them: precedence first (a pre-release ranks below its release), then build
// metadata, so two texts compare equal only when they are the same version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestil::app::update {

struct ReleaseVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // identifiers after "-"
    std::vector<std::string> build;  // identifiers after "+"

    std::string text() const;  // canonical: "1.2.0-rc.1+b5"
};

// Strict semantic version: no leading zeros in numbers, no empty identifiers.
std::optional<ReleaseVersion> parse_semver(std::string_view text);
// Every leading "v" removed first ("v1.2.0" and "vv1.2.0" read as 1.2.0).
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// Negative, zero or positive as a ranks below, equal to or above b.
int compare_versions(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace kestil::app::update
