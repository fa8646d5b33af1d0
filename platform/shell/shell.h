// Entry of the webview shell: the application fills a ShellConfig and its AppHooks and
// hands the main thread to run_shell(), which returns the process exit code.
//
// Desktop (a display is present and serve mode not asked for): GTK windows "main"
// (hidden until WindowControl::show) and "splash" load the page from the loopback
// server. Serve mode: no window; one line
//   [startup] serving http://127.0.0.1:PORT/?token=TOKEN
// on standard output once requests are accepted; a browser tab is "main".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/shell/shell_api.h"

namespace kestil::shell {

struct ServeAddress {
    std::string host = "127.0.0.1";  // a loopback address
    std::uint16_t port = 0;          // 0: any free port
};

struct ShellConfig {
    // The data directory: the window's local storage lives under "<data_dir>/webview",
    // and the desktop port is derived from it so the page's origin stays the same.
    std::string data_dir;
    // Enables the /__test/ routes (queued folder-picker answers, recorded window calls).
    bool test_mode = false;
    // Set: serve mode at this address. Unset: desktop windows.
    std::optional<ServeAddress> serve_http;
    // Fixes the token of "main" (ORMELA_HTTP_TOKEN); otherwise a random one per run.
    std::optional<std::string> main_token;
};

using EnvLookup = std::function<const char*(const char* name)>;

// Reads "--serve-http" / "--serve-http=HOST:PORT" (other arguments are left to the
// application), DISPLAY and WAYLAND_DISPLAY (neither set or both empty: serve mode)
// and ORMELA_HTTP_TOKEN. data_dir and test_mode are for the caller to fill.
Result<ShellConfig> shell_config_from_args(int argc, const char* const* argv, const EnvLookup& env);

// "HOST:PORT" with a loopback IPv4 HOST (or "localhost") and PORT 0..65535.
Result<ServeAddress> parse_serve_address(const std::string& text);

// The desktop's preferred port: a stable hash of the data directory into 61000..65499,
// above Linux's default range of outgoing ports.
std::uint16_t derived_port(const std::string& data_dir);

// Runs until the application calls WindowControl::exit or an exit request is not
// prevented. 101 when the shell cannot start (no display, port, thread); the reason
// goes to standard error.
int run_shell(const ShellConfig& config, AppHooks hooks);

}  // namespace kestil::shell
