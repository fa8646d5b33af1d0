// Socket side of the loopback HTTP server: accept loop, per-connection threads,
// request framing and reply writing. Every descriptor is owned by one RAII holder.
#include "platform/shell/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestil::shell::http {

namespace {

using Fd = platform::UniqueFd;

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads more bytes into `buf`; false at end of stream, timeout or error.
bool read_some(int fd, std::string& buf) {
    char chunk[16384];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            buf.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

void set_timeouts(int fd, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void send_plain(int fd, int status, std::string_view text) {
    Response r = Response::text(status, std::string(text));
    send_all(fd, serialize_head(r, r.body.size(), false) + r.body);
}

}  // namespace

struct Server::State {
    ServerOptions options;
    Handler handler;
    Fd listener;
    Fd wake;  // eventfd that ends the accept loop
    std::thread acceptor;

    std::mutex mutex;
    std::condition_variable drained;
    std::set<int> connections;
    bool stopping = false;
};

namespace {

// Writes one reply. Returns false when the connection must close afterwards.
bool write_response(int fd, const Request& req, Response& r, bool keep_alive) {
    const bool head = req.method == "HEAD" || r.head_only;
    if (r.push) {
        if (!send_all(fd, serialize_head(r, std::nullopt, false))) return false;
        if (!head) r.push([fd](std::string_view chunk) { return send_all(fd, chunk); });
        return false;
    }
    if (r.pull) {
        const std::uint64_t length = r.length.value_or(0);
        if (!send_all(fd, serialize_head(r, length, keep_alive))) return false;
        if (head) return keep_alive;
        std::uint64_t sent = 0;
        std::string chunk;
        while (sent < length) {
            chunk.clear();
            bool more = r.pull(chunk);
            if (chunk.size() > length - sent) chunk.resize(static_cast<std::size_t>(length - sent));
            if (!chunk.empty() && !send_all(fd, chunk)) return false;
            sent += chunk.size();
            if (!more) break;
        }
        // A short stream cannot be reported any more: closing tells the client.
        return keep_alive && sent == length;
    }
    std::string out = serialize_head(r, r.body.size(), keep_alive);
    if (!head) out += r.body;
    return send_all(fd, out) && keep_alive;
}

void serve_connection(const std::shared_ptr<Server::State>& state, int fd) {
    set_timeouts(fd, state->options.idle_timeout_seconds);
    std::string buf;
    for (;;) {
        std::size_t head_end;
        while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
            if (buf.size() > kMaxHeadBytes) {
                send_plain(fd, 431, "request head too large");
                return;
            }
            if (!read_some(fd, buf)) return;
        }
        if (head_end > kMaxHeadBytes) {
            send_plain(fd, 431, "request head too large");
            return;
        }
        auto parsed = parse_request_head(std::string_view(buf).substr(0, head_end));
        if (!parsed) {
            send_plain(fd, 400, parsed.error());
            return;
        }
        buf.erase(0, head_end + 4);
        RequestHead head = std::move(parsed).value();
        if (head.chunked) {
            send_plain(fd, 411, "chunked request bodies are not accepted; send Content-Length");
            return;
        }
        const std::uint64_t length = head.content_length.value_or(0);
        if (length > state->options.max_body_bytes) {
            send_plain(fd, 413, "request body larger than " + std::to_string(state->options.max_body_bytes) + " bytes");
            return;
        }
        while (buf.size() < length) {
            if (!read_some(fd, buf)) return;
        }
        Request& req = head.request;
        req.body = buf.substr(0, static_cast<std::size_t>(length));
        buf.erase(0, static_cast<std::size_t>(length));

        Response r;
        try {
            r = state->handler(req);
        } catch (const std::exception& e) {
            r = Response::text(500, std::string("internal error: ") + e.what());
        } catch (...) {
            r = Response::text(500, "internal error");
        }
        if (!write_response(fd, req, r, head.keep_alive)) return;
        {
            std::lock_guard<std::mutex> l(state->mutex);
            if (state->stopping) return;
        }
    }
}

void run_connection(std::shared_ptr<Server::State> state, Fd fd) {
    serve_connection(state, fd.get());
    ::shutdown(fd.get(), SHUT_RDWR);
    {
        std::lock_guard<std::mutex> l(state->mutex);
        state->connections.erase(fd.get());
        fd.reset();  // closed under the lock so stop() never shuts down a reused number
    }
    state->drained.notify_all();
}

void accept_loop(std::shared_ptr<Server::State> state) {
    pollfd fds[2] = {{state->listener.get(), POLLIN, 0}, {state->wake.get(), POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "[shell] accept loop ended: %s\n", platform::os_error_text(errno).c_str());
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int c = ::accept4(state->listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        Fd conn(c);
        {
            std::lock_guard<std::mutex> l(state->mutex);
            if (state->stopping) return;
            if (state->connections.size() >= state->options.max_connections) {
                send_plain(c, 503, "too many open connections");
                continue;
            }
            state->connections.insert(c);
        }
        try {
            std::thread(run_connection, state, std::move(conn)).detach();
        } catch (...) {
            // No thread: the descriptor is closed by whichever holder still owns it.
            std::lock_guard<std::mutex> l(state->mutex);
            state->connections.erase(c);
        }
    }
}

}  // namespace

bool is_ipv4_loopback(const std::string& host) {
    in_addr addr{};
    if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) return false;
    return (ntohl(addr.s_addr) >> 24) == 127;
}

Result<std::unique_ptr<Server>> Server::listen(const ServerOptions& options, Handler handler) {
    if (!is_ipv4_loopback(options.host)) {
        return err("refusing to listen on " + options.host + ": only loopback addresses (127.0.0.0/8) are served");
    }
    auto state = std::make_shared<State>();
    state->options = options;
    state->handler = std::move(handler);

    auto try_bind = [&](std::uint16_t port) -> Result<Fd> {
        Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (s.get() < 0) return err("socket: " + platform::os_error_text(errno));
        int one = 1;
        ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, options.host.c_str(), &addr.sin_addr);
        if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return err("bind " + options.host + ":" + std::to_string(port) + ": " + platform::os_error_text(errno));
        }
        if (::listen(s.get(), 128) != 0) return err("listen: " + platform::os_error_text(errno));
        return s;
    };

    auto bound = try_bind(options.port);
    if (!bound && options.port != 0 && options.fall_back_to_any_port) bound = try_bind(0);
    if (!bound) return err(bound.error());
    state->listener = std::move(bound).value();

    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return err("getsockname: " + platform::os_error_text(errno));
    }
    state->wake = Fd(::eventfd(0, EFD_CLOEXEC));
    if (state->wake.get() < 0) return err("eventfd: " + platform::os_error_text(errno));

    std::unique_ptr<Server> server(new Server());
    server->state_ = std::move(state);
    server->port_ = ntohs(addr.sin_port);
    server->host_ = options.host;
    return server;
}

Status Server::start() {
    if (state_->acceptor.joinable()) return {};
    try {
        state_->acceptor = std::thread(accept_loop, state_);
    } catch (const std::exception& e) {
        return err(std::string("failed to spawn thread: ") + e.what());
    }
    return {};
}

void Server::stop() {
    if (!state_) return;
    {
        std::lock_guard<std::mutex> l(state_->mutex);
        if (state_->stopping) return;
        state_->stopping = true;
        for (int fd : state_->connections) ::shutdown(fd, SHUT_RDWR);
    }
    std::uint64_t one = 1;
    if (::write(state_->wake.get(), &one, sizeof one) < 0) { /* the accept loop also ends on close */ }
    if (state_->acceptor.joinable()) state_->acceptor.join();
    state_->listener.reset();
    // Connection threads own a share of the state; a handler still blocked in the
    // application cannot be joined, so waiting is bounded and the rest finish alone.
    std::unique_lock<std::mutex> l(state_->mutex);
    state_->drained.wait_for(l, std::chrono::seconds(2), [&] { return state_->connections.empty(); });
}

Server::~Server() { stop(); }

}  // namespace kestil::shell::http
