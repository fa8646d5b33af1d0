// Socket side of the loopback HTTP server: accept loop and the connection table with
// its eviction order, per-connection threads, request framing under deadlines and reply
// writing. Every descriptor is owned by one RAII holder.
#include "platform/shell/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/diagnostic_line.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestil::shell::http {

namespace {

using Fd = platform::UniqueFd;
using Clock = std::chrono::steady_clock;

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

enum class ReadStatus { Data, Closed, Late };

// Reads more bytes into `buf`, waiting no later than `deadline`.
ReadStatus read_some(int fd, std::string& buf, Clock::time_point deadline) {
    char chunk[16384];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ReadStatus::Late;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return ReadStatus::Closed;
        }
        if (ready == 0) continue;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            buf.append(chunk, static_cast<std::size_t>(n));
            return ReadStatus::Data;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return ReadStatus::Closed;
    }
}

void set_send_timeout(int fd, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void send_plain(int fd, int status, std::string_view text) {
    Response r = Response::text(status, std::string(text));
    send_all(fd, serialize_head(r, r.body.size(), false) + r.body);
}

// Lets the peer read the last reply before the socket goes: closing with unread input
// resets the connection, which may throw that reply away. Bounded in time and bytes.
void close_gracefully(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + std::chrono::seconds(1);
    std::string sink;
    for (std::size_t drained = 0; drained < 1024 * 1024; drained += sink.size()) {
        sink.clear();
        if (read_some(fd, sink, until) != ReadStatus::Data) break;
    }
    ::shutdown(fd, SHUT_RDWR);
}

enum class Phase { Head, Body, Busy, Idle };

struct Connection {
    Phase phase = Phase::Head;
    bool trusted = false;  // a request on it has shown a valid credential
    bool evicted = false;  // shut down for a newcomer; its thread is on its way out
    Clock::time_point since;  // when `phase` began
};

}  // namespace

struct Server::State {
    ServerOptions options;
    Handler handler;
    HeadCheck check;
    Fd listener;
    Fd wake;  // eventfd that ends the accept loop
    std::thread acceptor;

    std::mutex mutex;
    std::condition_variable drained;
    // Keyed by descriptor: a descriptor is closed under `mutex` as its entry goes, so a
    // number here always names the connection it was inserted for.
    std::map<int, Connection> connections;
    bool stopping = false;

    void set_phase(int fd, Phase phase) {
        std::lock_guard<std::mutex> l(mutex);
        auto it = connections.find(fd);
        if (it == connections.end()) return;
        it->second.phase = phase;
        it->second.since = Clock::now();
    }
    void set_trusted(int fd) {
        std::lock_guard<std::mutex> l(mutex);
        auto it = connections.find(fd);
        if (it != connections.end()) it->second.trusted = true;
    }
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

// Reads one request head into `buf` (which may already hold some of it). False when the
// connection is to close; a reply that explains why has been sent where one is due.
bool receive_head(int fd, std::string& buf, Clock::time_point deadline, HeadScan& scan) {
    std::size_t scanned = 0;
    for (;;) {
        scan = scan_head(buf, scanned);
        if (scan.state == HeadScan::State::BareLineFeed) {
            send_plain(fd, 400, "request head lines must end with CR LF, not a bare line feed");
            return false;
        }
        if (scan.state == HeadScan::State::Complete) {
            if (scan.head_length <= kMaxHeadBytes) return true;
            send_plain(fd, 431, "request head too large");
            return false;
        }
        scanned = scan.scanned;
        if (buf.size() > kMaxHeadBytes) {
            send_plain(fd, 431, "request head too large");
            return false;
        }
        switch (read_some(fd, buf, deadline)) {
            case ReadStatus::Data:
                break;
            case ReadStatus::Closed:
                return false;
            case ReadStatus::Late:
                // A connection that never said anything just goes.
                if (!buf.empty()) send_plain(fd, 408, "the request head did not arrive in time");
                return false;
        }
    }
}

void serve_connection(const std::shared_ptr<Server::State>& state, int fd, Clock::time_point head_started) {
    const ServerOptions& o = state->options;
    set_send_timeout(fd, o.idle_timeout_seconds);
    std::string buf;
    for (;;) {
        HeadScan scan;
        if (!receive_head(fd, buf, head_started + std::chrono::seconds(o.head_deadline_seconds), scan)) return;
        auto parsed = parse_request_head(std::string_view(buf).substr(0, scan.head_length));
        if (!parsed) {
            send_plain(fd, 400, parsed.error());
            return;
        }
        buf.erase(0, scan.body_offset);
        RequestHead head = std::move(parsed).value();
        if (head.chunked) {
            send_plain(fd, 411, "chunked request bodies are not accepted; send Content-Length");
            return;
        }
        const std::uint64_t length = head.content_length.value_or(0);
        if (length > o.max_body_bytes) {
            send_plain(fd, 413, "request body larger than " + std::to_string(o.max_body_bytes) + " bytes");
            return;
        }
        Request& req = head.request;
        if (state->check) {
            Admission admission = state->check(req);
            if (admission.refusal) {
                write_response(fd, req, *admission.refusal, false);
                return;
            }
            if (admission.trusted) state->set_trusted(fd);
        }

        state->set_phase(fd, Phase::Body);
        const auto body_deadline = Clock::now() + std::chrono::seconds(o.body_deadline_seconds);
        while (buf.size() < length) {
            ReadStatus got = read_some(fd, buf, body_deadline);
            if (got == ReadStatus::Late) send_plain(fd, 408, "the request body did not arrive in time");
            if (got != ReadStatus::Data) return;
        }
        req.body = buf.substr(0, static_cast<std::size_t>(length));
        buf.erase(0, static_cast<std::size_t>(length));

        state->set_phase(fd, Phase::Busy);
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

        // Kept alive: idle until the next request begins, whose head then has its own deadline.
        state->set_phase(fd, Phase::Idle);
        if (buf.empty() && read_some(fd, buf, Clock::now() + std::chrono::seconds(o.idle_timeout_seconds)) != ReadStatus::Data) {
            return;
        }
        head_started = Clock::now();
        state->set_phase(fd, Phase::Head);
    }
}

void run_connection(std::shared_ptr<Server::State> state, Fd fd, Clock::time_point accepted) {
    serve_connection(state, fd.get(), accepted);
    close_gracefully(fd.get());
    {
        std::lock_guard<std::mutex> l(state->mutex);
        state->connections.erase(fd.get());
        fd.reset();  // closed under the lock so nobody shuts down a reused number
    }
    state->drained.notify_all();
}

// The connection a newcomer replaces at the limit: the longest-idle kept-alive one, else
// the oldest that has shown no credential; none when every slot serves a trusted request.
std::optional<int> pick_victim(const std::map<int, Connection>& connections) {
    std::optional<int> idle, untrusted;
    Clock::time_point idle_since{}, untrusted_since{};
    for (const auto& [fd, c] : connections) {
        if (c.evicted) continue;
        if (c.phase == Phase::Idle) {
            if (!idle || c.since < idle_since) {
                idle = fd;
                idle_since = c.since;
            }
        } else if (!c.trusted && (!untrusted || c.since < untrusted_since)) {
            untrusted = fd;
            untrusted_since = c.since;
        }
    }
    return idle ? idle : untrusted;
}

// Makes room for one more connection; false when there is none to make. Caller holds the mutex.
bool make_room(Server::State& state) {
    const std::size_t limit = state.options.max_connections;
    std::size_t live = 0;
    for (const auto& [fd, c] : state.connections) live += c.evicted ? 0 : 1;
    if (live < limit) return true;
    // Threads of evicted connections end at once; this bound only matters if they do not.
    if (state.connections.size() >= 2 * limit) return false;
    auto victim = pick_victim(state.connections);
    if (!victim) return false;
    state.connections[*victim].evicted = true;
    ::shutdown(*victim, SHUT_RDWR);
    return true;
}

void accept_loop(std::shared_ptr<Server::State> state) {
    pollfd fds[2] = {{state->listener.get(), POLLIN, 0}, {state->wake.get(), POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            diagnostic_line("[shell] accept loop ended: " + platform::os_error_text(errno));
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int c = ::accept4(state->listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        Fd conn(c);
        const auto accepted = Clock::now();
        {
            std::lock_guard<std::mutex> l(state->mutex);
            if (state->stopping) return;
            if (!make_room(*state)) {
                send_plain(c, 503, "too many open connections");
                continue;
            }
            state->connections.emplace(c, Connection{Phase::Head, false, false, accepted});
        }
        try {
            std::thread(run_connection, state, std::move(conn), accepted).detach();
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

Result<std::unique_ptr<Server>> Server::listen(const ServerOptions& options, Handler handler, HeadCheck check) {
    if (!is_ipv4_loopback(options.host)) {
        return err("refusing to listen on " + options.host + ": only loopback addresses (127.0.0.0/8) are served");
    }
    auto state = std::make_shared<State>();
    state->options = options;
    state->handler = std::move(handler);
    state->check = std::move(check);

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
        for (const auto& [fd, c] : state_->connections) ::shutdown(fd, SHUT_RDWR);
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
