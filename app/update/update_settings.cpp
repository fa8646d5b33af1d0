// Reading the updater's settings from the environment.
#include "app/update/update_settings.h"

#include <charconv>

#include "app/update/release_version.h"
#include "platform/net/url.h"

namespace kestil::app::update {
namespace {

#if defined(__aarch64__)
// The architecture is chosen when the program is built: 64-bit ARM reads the arm64 path, and every
// other target reads the x64 one.
constexpr const char* kEndpointPath = "/updates/stable/linux-arm64/latest.json";
#else
constexpr const char* kEndpointPath = "/updates/stable/linux-x64/latest.json";
#endif

std::optional<std::uint64_t> parse_number(const std::string& text) {
    std::uint64_t v = 0;
    // from_chars skips no spaces and takes no sign for an unsigned value, so " 80" and "-1" fail.
    // The end test refuses trailing text such as "80a", and a value too large for 64 bits is
    // reported through ec.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// A bare DNS name as the URL parser keeps it: nothing to lower-case, no port or path.
bool is_plain_host_name(const std::string& host) {
    // The name must come back from the parser unchanged. "a.org:443" fails even if the parser
    // drops the default port, because the host text "a.org" differs from the input.
    auto url = net::parse_url("https://" + host + "/");
    return url && url->host && url->host->kind == net::HostKind::Domain && url->host->text == host && !url->port &&
           url->username.empty() && url->pathname() == "/";
}

}  // namespace

std::string stable_endpoint(const UpdateSettings& settings) {
    return "https://" + settings.download_host + kEndpointPath;
}

std::string duration_phrase(std::chrono::milliseconds d) {
    const auto ms = d.count();
    // Picks the largest unit that divides the limit exactly, so nothing is rounded: 600000 gives
    // "10 minutes", 90000 gives "90 seconds" and 1500 gives "1500 milliseconds".
    if (ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
    return std::to_string(ms) + " milliseconds";
}

Result<UpdateSettings> read_update_settings(const SettingLookup& env, bool test_mode, std::string current_version) {
    UpdateSettings s;
    s.current_version = std::move(current_version);
    if (auto host = env("ORMELA_UPDATE_HOST")) {
        if (!is_plain_host_name(*host))
            return err("ORMELA_UPDATE_HOST must be a lower-case host name without port or path: " + *host);
        s.download_host = *host;
    }
    if (auto key = env("ORMELA_UPDATE_PUBKEY")) s.pubkey = *key;
    // Outside test mode the reading ends here, so the variables below have no effect, not even an
    // error for an unusable value.
    if (!test_mode) return s;

    if (auto version = env("ORMELA_UPDATE_RUNNING_VERSION")) {
        if (!parse_release_version(*version))
            return err("ORMELA_UPDATE_RUNNING_VERSION must be a release version: " + *version);
        s.current_version = *version;
    }
    if (auto ca = env("ORMELA_UPDATE_CA_FILE")) s.ca_file = *ca;
    if (auto port = env("ORMELA_UPDATE_PORT")) {
        const auto n = parse_number(*port);
        if (!n || *n == 0 || *n > 65535) return err("ORMELA_UPDATE_PORT must be a port number: " + *port);
        s.loopback_port = static_cast<std::uint16_t>(*n);
    }
    if (auto scale = env("ORMELA_UPDATE_TIMEOUT_SCALE")) {
        const auto n = parse_number(*scale);
        if (!n || *n == 0 || *n > 1000) return err("ORMELA_UPDATE_TIMEOUT_SCALE must be a whole number 1..1000: " + *scale);
        const auto div = static_cast<long>(*n);
        // Divides the four time limits in whole milliseconds; low_speed_bytes and
        // progress_interval keep their values. A scale of 1000 turns the default 15000 ms check
        // limit into 15 ms. The floor of 1 keeps a limit shorter than the divisor from becoming
        // zero.
        for (auto* limit : {&s.check_timeout, &s.download_timeout, &s.connect_timeout, &s.low_speed_window})
            *limit = std::chrono::milliseconds(std::max<long>(1, static_cast<long>(limit->count()) / div));
    }
    return s;
}

}  // namespace kestil::app::update
