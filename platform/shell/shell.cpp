// run_shell: picks desktop or serve form, binds the loopback server, creates the
// windows, runs the application's set-up hook, then hands the main thread to the loop.
#include "platform/shell/shell.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/diagnostic_line.h"
#include "platform/shell/app_context.h"
#include "platform/shell/exit_signals.h"
#include "platform/shell/desktop.h"
#include "platform/shell/http/http_server.h"
#include "platform/shell/shell_core.h"
#include "platform/shell/virtual_windows.h"

namespace kestil::shell {

namespace {

// Turns the command line and environment into a ShellConfig, then runs the shell from it until the
// loop ends. run_shell makes the tokens, then a loop with its window backend, then a ShellCore
// that works on both. The order matters: page URLs need the port already bound, on_setup needs the
// windows to exist, and requests are accepted only after on_setup has returned. A failure before
// the loop runs goes through start_failure and gives 101. Locals are declared so that whatever
// refers to another is destroyed before it.
bool set_and_not_empty(const char* v) { return v != nullptr && v[0] != '\0'; }

int start_failure(const std::string& text) {
    diagnostic_line("[startup] shell: " + text);
    return 101;
}

std::string first_url(const std::string& origin, const std::string& page, const std::string& token) {
    return origin + page + "?token=" + token;
}

}  // namespace

Result<ServeAddress> parse_serve_address(const std::string& text) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return err("--serve-http expects HOST:PORT, got \"" + text + "\"");
    ServeAddress a;
    a.host = text.substr(0, colon);
    if (a.host == "localhost") a.host = "127.0.0.1";
    if (!http::is_ipv4_loopback(a.host)) {
        // Quotes the host as it was typed, not a.host, which may have been rewritten.
        return err("--serve-http: \"" + text.substr(0, colon) + "\" is not a loopback address; only 127.0.0.0/8 is served");
    }
    const std::string port = text.substr(colon + 1);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is not a digit, so "80x" is caught by p falling
    // short of the end. "70000" fits an unsigned and needs the range check; "99999999999" already
    // fails through ec.
    if (port.empty() || ec != std::errc() || p != port.data() + port.size() || value > 65535) {
        return err("--serve-http: \"" + port + "\" is not a port number (0 to 65535)");
    }
    a.port = static_cast<std::uint16_t>(value);
    return a;
}

Result<ShellConfig> shell_config_from_args(int argc, const char* const* argv, const EnvLookup& env) {
    ShellConfig c;
    for (int i = 1; i < argc; ++i) {
        // A string_view must not be built from a null pointer, so a null entry is read as an empty
        // argument.
        std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "--serve-http") {
            c.serve_http = ServeAddress{};
        } else if (arg.starts_with("--serve-http=")) {
            auto a = parse_serve_address(std::string(arg.substr(std::strlen("--serve-http="))));
            if (!a) return err(a.error());
            c.serve_http = *a;
        }
    }
    if (!c.serve_http && !set_and_not_empty(env("DISPLAY")) && !set_and_not_empty(env("WAYLAND_DISPLAY"))) {
        c.serve_http = ServeAddress{};
    }
    // Unlike the display variables, a token that is set but empty is not taken as unset: it still
    // goes to check_fixed_token, and a refusal fails the whole configuration.
    if (const char* t = env("ORMELA_HTTP_TOKEN"); t != nullptr) {
        if (auto ok = check_fixed_token(t); !ok) return err(ok.error());
        c.main_token = std::string(t);
    }
    return c;
}

std::uint16_t derived_port(const std::string& data_dir) {
    // FNV-1a: stable across runs and builds, unlike std::hash.
    std::uint64_t h = 1469598103934665603ull;
    // Read as unsigned char so that bytes from 0x80 up, as in UTF-8 paths, are not sign-extended
    // into the upper bits of h.
    for (unsigned char c : data_dir) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // The remainder is at most 4499, so the sum never exceeds 65499 and the cast loses nothing.
    return static_cast<std::uint16_t>(61000 + h % 4500);
}

int run_shell(const ShellConfig& config, AppHooks hooks) {
    const bool serve = config.serve_http.has_value();

    WindowTokens tokens;
    std::string main_token;
    if (config.main_token) {
        // Checked here too, because a caller can fill main_token without going through
        // shell_config_from_args.
        if (auto ok = check_fixed_token(*config.main_token); !ok) return start_failure(ok.error());
        main_token = *config.main_token;
    } else {
        auto t = random_token();
        if (!t) return start_failure(t.error());
        main_token = *t;
    }
    tokens.add(kMainWindow, main_token);
    if (!serve) {
        auto t = random_token();
        if (!t) return start_failure(t.error());
        tokens.add(kSplashWindow, *t);
    }

    // These own what `loop` and `backend` point to. They are declared before `core` so that they
    // outlive it, as ShellCore::create requires. In serve mode `desktop` stays null, which later
    // steps test.
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<PlainLoop> plain_loop;
    std::unique_ptr<VirtualWindows> virtual_windows;
    EventLoop* loop = nullptr;
    WindowBackend* backend = nullptr;
    if (serve) {
        plain_loop = std::make_unique<PlainLoop>();
        virtual_windows = std::make_unique<VirtualWindows>();
        loop = plain_loop.get();
        backend = virtual_windows.get();
    } else {
        auto d = Desktop::open();
        if (!d) return start_failure(d.error() + "; start with --serve-http to use a browser instead");
        desktop = std::move(d).value();
        loop = &desktop->loop();
        backend = &desktop->windows();
    }

    CoreOptions options;
    options.test_mode = config.test_mode;
    options.serve_mode = serve;
    options.tokens = tokens;
    if (serve) {
        options.server.host = config.serve_http->host;
        options.server.port = config.serve_http->port;
    } else {
        // Browser storage is kept per origin, and the port is part of the origin, so the same port
        // is tried on each run. If it is taken, the shell still starts on another port, under a
        // different origin.
        options.server.port = derived_port(config.data_dir);
        options.server.fall_back_to_any_port = true;
    }
    auto core_made = ShellCore::create(options, hooks, *loop, *backend);
    if (!core_made) return start_failure(core_made.error());
    auto core = std::move(core_made).value();

    if (desktop) {
        DesktopPages pages;
        // Taken from the core and not from options.server.port, since the fallback may have bound
        // another port.
        pages.origin = core->origin();
        pages.storage_dir = config.data_dir + "/webview";
        for (const auto& rec : window_records()) {
            if (auto t = tokens.token_for(rec.label)) pages.urls[rec.label] = first_url(pages.origin, rec.page, *t);
        }
        if (auto made = desktop->create_windows(pages); !made) return start_failure(made.error());
    }

    std::optional<ExitSignals> signals(std::in_place);
    ShellWindows& windows = core->windows();
    // The handler refers to `windows`, which belongs to `core`; `signals` is declared later and so
    // is destroyed first. A signal only requests an exit, which on_exit_requested may prevent.
    if (auto s = signals->start([&windows](int) { windows.request_exit(0); }); !s) return start_failure(s.error());

    if (hooks.on_setup) hooks.on_setup(windows, *core->events());
    // However the run ends from here on, the application lets go of the windows and the sink
    // before they are destroyed (locals end in reverse order: this guard before `core`).
    struct LoopEnd {
        const AppHooks& hooks;
        ~LoopEnd() {
            if (hooks.on_loop_ended) hooks.on_loop_ended();
        }
    } loop_end{hooks};

    // Accepting starts after on_setup, so no page command reaches the application before its
    // set-up is done. A failure here still runs on_loop_ended through loop_end.
    if (auto s = core->start(); !s) return start_failure(s.error());
    if (serve) {
        std::printf("[startup] serving %s/?token=%s\n", core->origin().c_str(), main_token.c_str());
        // Standard output may be fully buffered when piped, and loop->run() blocks next, so
        // without the flush a reader could wait for this line until the process ends.
        std::fflush(stdout);
    } else {
        diagnostic_line("[startup] page served at " + core->origin() + "/");
    }

    int code = loop->run();
    core->stop();
    // Read after the loop has ended, when exit_with_message has already stored its text. The exit
    // code stays the one from the loop, however long the message is shown.
    if (auto message = windows.exit_message(); message && desktop) {
        // The message window answers the exit signals itself.
        signals.reset();
        diagnostic_line("[startup] the reason is shown in a message window");
        desktop->show_message(*message);
    }
    return code;
}

}  // namespace kestil::shell
