// Keeping every request of the updater on the one release server: the endpoint rule,
// the redirect policy that applies it to each hop, the clients of the check and of the
// download, and the first stage of reading a manifest (its size limit and JSON).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/update/update_settings.h"
#include "common/result.h"
#include "platform/net/http_client.h"
#include "platform/net/url.h"

namespace kestil::app::update {

inline constexpr std::uint64_t kManifestLimit = 262144;
inline constexpr const char* kManifestTooLarge = "Update manifest exceeds the 256 KiB limit.";

// https, exactly the download host (an IP address never passes), port absent or 443,
// no user name or password, no fragment (not even an empty one). Path and query are free.
bool is_allowed_update_endpoint(const net::Url& url, std::string_view download_host);

// Follow only when the target and every URL visited before it pass the endpoint rule.
net::RedirectPolicy update_redirect_policy(std::string download_host);

enum class ClientPurpose {
    Check,     // with the check's total time limit
    Download,  // no limit of its own: the download task's deadline bounds it
};
net::HttpClientOptions update_client_options(const UpdateSettings& settings, ClientPurpose purpose);

// The client of one check; fails with "Could not create the update client: " + reason.
Result<net::HttpClient> create_update_client(const UpdateSettings& settings);

// Size limit, then one JSON document (white space may follow it). Any JSON kind passes.
Result<nlohmann::json> parse_update_manifest(std::string_view body);

// "kestil-updater/<version>".
std::string update_user_agent(const UpdateSettings& settings);

}  // namespace kestil::app::update
