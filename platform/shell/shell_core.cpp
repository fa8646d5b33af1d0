// Wiring of server, router, event hub and window controller.
#include "platform/shell/shell_core.h"

#include "platform/shell/router.h"

namespace kestil::shell {

namespace {
// The router exists only once the port is known; connections wait in the backlog until then.
struct RouterSlot {
    std::shared_ptr<Router> router;
};
}  // namespace

// Builds the parts in the order they depend on each other: the router takes pointers to the hub
// and the windows, and its guard needs the port really bound, which is unknown beforehand when
// port 0 was asked for.
Result<std::unique_ptr<ShellCore>> ShellCore::create(CoreOptions options, const AppHooks& hooks, EventLoop& loop,
                                                     WindowBackend& backend) {
    std::unique_ptr<ShellCore> core(new ShellCore());
    core->tokens_ = options.tokens;
    core->events_ = std::make_shared<EventHub>();
    core->windows_ = std::make_unique<ShellWindows>(loop, backend, hooks, core->record_,
                                                    ShellWindows::Mode{options.test_mode, options.serve_mode});

    // Shared with both handlers below, so it can be filled after listen() has taken them and lives
    // as long as they do.
    auto slot = std::make_shared<RouterSlot>();
    auto server = http::Server::listen(
        options.server,
        [slot](http::Request& req) {
            if (!slot->router) return http::Response::text(503, "starting");
            return slot->router->handle(req);
        },
        [slot](const http::Request& head) {
            if (!slot->router) return http::Admission{};
            return slot->router->admit(head);
        });
    if (!server) return err(server.error());
    core->server_ = std::move(server).value();

    RouterParts parts;
    parts.guard = make_guard_config(core->server_->host(), core->server_->port(), options.tokens);
    parts.hooks = &hooks;
    parts.events = core->events_;
    parts.windows = core->windows_.get();
    parts.record = &core->record_;
    parts.assets = options.assets ? options.assets : &AssetBundle::embedded();
    parts.test_mode = options.test_mode;
    core->router_ = std::make_shared<Router>(std::move(parts));
    // Must happen before start(): the handlers read the slot without a lock.
    slot->router = core->router_;
    return core;
}

ShellCore::~ShellCore() { stop(); }

std::uint16_t ShellCore::port() const { return server_->port(); }

std::string ShellCore::origin() const { return "http://" + server_->host() + ":" + std::to_string(server_->port()); }

Status ShellCore::start() { return server_->start(); }

// Callers waiting on the loop are released first, then the event streams, so that no handler is
// still blocked on either when the server stops. The null checks cover a core whose listen()
// failed, and a second call comes from the destructor after run_shell's own.
void ShellCore::stop() {
    if (windows_) windows_->shutdown();
    if (events_) events_->close();
    if (server_) server_->stop();
}

}  // namespace kestil::shell
