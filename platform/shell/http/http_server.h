// A small HTTP/1.1 server over POSIX sockets: one listening socket on a loopback
// address, one thread per connection (bounded), keep-alive, bodies up to a limit,
// streamed and pushed replies. Routing and security live in the handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/shell/http/http_message.h"

namespace kestil::shell::http {

using Handler = std::function<Response(Request&)>;

struct ServerOptions {
    std::string host = "127.0.0.1";  // must be an IPv4 loopback address
    std::uint16_t port = 0;          // 0: any free port
    bool fall_back_to_any_port = false;  // when `port` is taken
    std::size_t max_body_bytes = 8 * 1024 * 1024;
    std::size_t max_connections = 128;
    int idle_timeout_seconds = 120;
};

// True for 127.0.0.0/8 in dotted form.
bool is_ipv4_loopback(const std::string& host);

class Server {
public:
    // Binds and listens; connections wait in the backlog until start().
    static Result<std::unique_ptr<Server>> listen(const ServerOptions& options, Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& host() const { return host_; }

    Status start();
    // Stops accepting, ends open connections and waits a short while for their threads.
    void stop();

    struct State;

private:
    Server() = default;
    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
    std::string host_;
};

}  // namespace kestil::shell::http
