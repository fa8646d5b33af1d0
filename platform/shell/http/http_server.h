// A small HTTP/1.1 server over POSIX sockets: one listening socket on a loopback
// address, one thread per connection (bounded), keep-alive, bodies up to a limit,
// streamed and pushed replies. Routing and security live in the handler and the head
// check.
//
// Anyone on the machine can connect, so no client may hold slots for ever: a request
// head must be complete within one deadline counted from accept (or from its first
// byte on a kept-alive connection), and at the connection limit a newcomer takes the
// place of, in order, the longest-idle kept-alive connection and then the oldest
// connection that has shown no valid credential. A connection that is serving a
// request with a credential is never cut for a newcomer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/shell/http/http_message.h"

namespace kestil::shell::http {

using Handler = std::function<Response(Request&)>;

// What the server learns from a request head before it reads the body.
struct Admission {
    std::optional<Response> refusal;  // sent at once; the body is not read, the connection closes
    bool trusted = false;             // the head carries a valid credential
};
using HeadCheck = std::function<Admission(const Request& head)>;

struct ServerOptions {
    std::string host = "127.0.0.1";  // must be an IPv4 loopback address
    std::uint16_t port = 0;          // 0: any free port
    bool fall_back_to_any_port = false;  // when `port` is taken
    std::size_t max_body_bytes = 8 * 1024 * 1024;
    std::size_t max_connections = 128;
    int idle_timeout_seconds = 120;  // a kept-alive connection waiting for its next request; also each send
    int head_deadline_seconds = 10;  // the whole request head
    int body_deadline_seconds = 60;  // the whole request body
};

// True for 127.0.0.0/8 in dotted form.
bool is_ipv4_loopback(const std::string& host);

class Server {
public:
    // Binds and listens; connections wait in the backlog until start().
    static Result<std::unique_ptr<Server>> listen(const ServerOptions& options, Handler handler,
                                                  HeadCheck check = {});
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
