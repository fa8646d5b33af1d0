// The endpoint rule, the redirect policy and the updater's HTTP clients.
#include "app/update/endpoint_policy.h"

#include "platform/shell/json_depth.h"

namespace kestil::app::update {

// Limits where the updater may connect and how it reads what comes back. The endpoint rule judges
// a single URL, the redirect policy applies it to a whole chain, and the client options combine
// that policy with the timeouts and identity from the settings. The manifest parser then checks
// size and nesting before it builds any JSON.
bool is_allowed_update_endpoint(const net::Url& url, std::string_view download_host) {
    if (url.scheme != "https") return false;
    // The host must be a domain name equal to download_host; an IP address or a subdomain is
    // refused.
    if (!url.host || url.host->kind != net::HostKind::Domain || url.host->text != download_host) return false;
    // An absent port passes, as https then means 443.
    if (url.port && *url.port != 443) return false;
    if (!url.username.empty() || !url.password.empty()) return false;
    return !url.fragment.has_value();
}

net::RedirectPolicy update_redirect_policy(std::string download_host) {
    return [host = std::move(download_host)](const net::Url& next, const std::vector<net::Url>& visited) {
        if (!is_allowed_update_endpoint(next, host)) return false;
        // The addresses already visited are checked as well, so one outside the rule ends the
        // chain even when the next is allowed.
        for (const auto& url : visited)
            if (!is_allowed_update_endpoint(url, host)) return false;
        return true;
    };
}

std::string update_user_agent(const UpdateSettings& settings) { return "kestil-updater/" + settings.current_version; }

net::HttpClientOptions update_client_options(const UpdateSettings& settings, ClientPurpose purpose) {
    net::HttpClientOptions o;
    o.connect_timeout = settings.connect_timeout;
    // A check gets a limit on its total time. Any other purpose gets a low-speed limit instead, so
    // a long transfer may go on while data keeps coming.
    if (purpose == ClientPurpose::Check) {
        o.total_timeout = settings.check_timeout;
    } else {
        o.low_speed_bytes = settings.low_speed_bytes;
        o.low_speed_window = settings.low_speed_window;
    }
    o.redirect_policy = update_redirect_policy(settings.download_host);
    o.user_agent = update_user_agent(settings);
    o.ca_file = settings.ca_file;
    o.connect_to_loopback_port = settings.loopback_port;
    return o;
}

Result<net::HttpClient> create_update_client(const UpdateSettings& settings) {
    auto client = net::HttpClient::create(update_client_options(settings, ClientPurpose::Check));
    if (!client) return err("Could not create the update client: " + client.error());
    return client;
}

Result<nlohmann::json> parse_update_manifest(std::string_view body) {
    // The cheap size test comes first, so an oversized body is neither scanned for depth nor
    // parsed.
    if (body.size() > kManifestLimit) return err(kManifestTooLarge);
    // The server is outside our control; no code below may recurse to its depth.
    if (!shell::json_nesting_within(body, shell::kMaxJsonDepth))
        return err("Invalid update manifest: the JSON nests deeper than " + std::to_string(shell::kMaxJsonDepth) +
                   " levels");
    // The parser reports bad syntax by throwing; the exception is turned into an error result
    // here.
    try {
        return nlohmann::json::parse(body.begin(), body.end());
    } catch (const nlohmann::json::parse_error& e) {
        return err(std::string("Invalid update manifest: ") + e.what());
    }
}

}  // namespace kestil::app::update
