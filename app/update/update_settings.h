// The updater's settings: where releases come from, which key signs them, and the
// time limits. One record, made once at start and handed to the update manager.
//
// The host and the key are settings, never fixed in code: the defaults below are the
// publisher's, and ORMELA_UPDATE_HOST / ORMELA_UPDATE_PUBKEY replace them (a build for
// another publisher, a private mirror). They are deliberately not options of the page:
// a page that could change the signing key could have any program installed. The
// test seams (a trust anchor, a loopback port, short time-outs) are read in test mode only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace kestil::app::update {

// The release server's host name (31 characters, lower-case ASCII).
inline constexpr const char* kDefaultDownloadHost = "downloads.kestil-photos.example";
// The base64 form of the publisher's minisign public-key file (comment line and key line).
inline constexpr const char* kDefaultUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjNFQzBFNTMwMTJBRTVCMgpSV1N5NVNvQlV3N3NzeXYxWGxZcGJOaWh0cHJB"
    "MnFqNXhmOGk2a3V0L0NmcS8vbXI4aGNDbVBpTAo=";

struct UpdateSettings {
    std::string current_version;  // the running application's version
    std::string download_host = kDefaultDownloadHost;
    std::string pubkey = kDefaultUpdatePubkey;
    bool require_signed_version = true;  // a signature must name the version it was signed for
    bool allow_downgrades = false;

    std::chrono::milliseconds check_timeout{15000};
    std::chrono::milliseconds download_timeout{600000};
    std::chrono::milliseconds connect_timeout{30000};
    // A download that receives less than this per second over the window ends.
    std::uint64_t low_speed_bytes = 1024;
    std::chrono::milliseconds low_speed_window{60000};
    std::chrono::milliseconds progress_interval{200};

    // Test mode only: the test authority's certificate, and the local port that every
    // request is sent to (the host name and its certificate are still checked).
    std::string ca_file;
    std::optional<std::uint16_t> loopback_port;
};

using SettingLookup = std::function<std::optional<std::string>(const char*)>;

// Defaults, then ORMELA_UPDATE_HOST and ORMELA_UPDATE_PUBKEY; in test mode also
// ORMELA_UPDATE_CA_FILE, ORMELA_UPDATE_PORT, ORMELA_UPDATE_TIMEOUT_SCALE (a divisor
// of every time limit) and ORMELA_UPDATE_RUNNING_VERSION (the version releases are
// compared with, so that a test can offer this very build as the newer release). A value
// that cannot be used fails with a text naming it.
Result<UpdateSettings> read_update_settings(const SettingLookup& env, bool test_mode, std::string current_version);

// "https://" + host + "/updates/stable/<os>-<arch>/latest.json".
std::string stable_endpoint(const UpdateSettings& settings);

// "15 seconds", "10 minutes", "250 milliseconds": how the time-out texts name a limit.
std::string duration_phrase(std::chrono::milliseconds d);

}  // namespace kestil::app::update
