// The shell without its window system: the loopback server, the router, the event
// hub and the window controller, wired together. The desktop and serve forms (and the
// tests) put a loop and a window backend under it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/shell/asset_bundle.h"
#include "platform/shell/call_record.h"
#include "platform/shell/event_loop.h"
#include "platform/shell/http/http_server.h"
#include "platform/shell/shell_api.h"
#include "platform/shell/shell_windows.h"
#include "platform/shell/stream_event_hub.h"
#include "platform/shell/tokens.h"
#include "platform/shell/window_backend.h"

namespace kestil::shell {

class Router;

struct CoreOptions {
    bool test_mode = false;
    bool serve_mode = false;
    http::ServerOptions server;
    WindowTokens tokens;
    const AssetBundle* assets = nullptr;  // the embedded bundle when null
};

class ShellCore {
public:
    // Binds the server (not yet accepting). `hooks`, `loop` and `backend` must outlive the core.
    static Result<std::unique_ptr<ShellCore>> create(CoreOptions options, const AppHooks& hooks, EventLoop& loop,
                                                     WindowBackend& backend);
    ~ShellCore();

    std::uint16_t port() const;
    std::string origin() const;  // "http://HOST:PORT"
    const WindowTokens& tokens() const { return tokens_; }
    std::shared_ptr<EventHub> events() { return events_; }
    ShellWindows& windows() { return *windows_; }
    CallRecord& record() { return record_; }

    Status start();
    // Ends waits on the loop, every event stream and every connection.
    void stop();

private:
    ShellCore() = default;
    WindowTokens tokens_;
    CallRecord record_;
    std::shared_ptr<EventHub> events_;
    std::unique_ptr<ShellWindows> windows_;
    std::shared_ptr<Router> router_;
    std::unique_ptr<http::Server> server_;
};

}  // namespace kestil::shell
