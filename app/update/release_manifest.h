// Reading a release manifest: the version (or its old name "name"), notes, publication
// time, and the package address and signature, either per platform ("platforms") or
// once at the top level; then whether the release is newer than the running version.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/update/release_version.h"
#include "common/result.h"
#include "platform/net/url.h"

namespace kestil::app::update {

// What a check keeps of the release it offers.
struct ReleaseDescriptor {
    std::string version;  // canonical form: "v1.2.0" is kept as "1.2.0"
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    net::Url url;           // the package
    std::string signature;  // base64 of a minisign signature file
};

// Asked in this order: this build's OS, architecture and package kind, then without the kind.
const std::vector<std::string>& release_platform_keys();

// Empty when the release is not newer (or, with downgrades allowed, not different);
// the descriptor of a newer release; or the manifest's fault.
Result<std::optional<ReleaseDescriptor>> parse_release(const nlohmann::json& manifest, const ReleaseVersion& current,
                                                       bool allow_downgrades);

// None when `text` is an RFC 3339 date-time; otherwise what is wrong with it.
std::optional<std::string> rfc3339_problem(std::string_view text);

}  // namespace kestil::app::update
