// A blocking HTTP/1.1 client over a loopback socket for the shell tests: whole
// replies for ordinary requests, and a raw connection for reading event streams.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.h"

namespace kestil::testing {

// http_call builds a request, sends it over a new RawConnection, reads until the server closes,
// and has parse_reply split the bytes into this struct. A test that follows an event stream uses
// RawConnection directly and waits for pieces of text with read_until. A status of 0 means that no
// complete reply came back.
struct HttpReply {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;
    bool has(const std::string& name) const { return headers.count(name) > 0; }
    // The name must be given in lower case, as the keys are stored that way. An absent field and
    // an empty one both give an empty string; has() tells them apart.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class RawConnection {
public:
    // A failed connect leaves fd_ at -1, so ok() is false and the destructor has nothing to close.
    explicit RawConnection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns its descriptor; a copy would close the same one twice.
    RawConnection(const RawConnection&) = delete;
    bool ok() const { return fd_ >= 0; }

    bool send(const std::string& data) {
        std::size_t off = 0;
        while (off < data.size()) {
            // One call may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed
            // peer an error return instead of a SIGPIPE that ends the test process.
            ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads until `needle` has arrived (true) or the peer closes (false). The safety
    // deadline only keeps a broken build from hanging the suite.
    bool read_until(const std::string& needle, int deadline_ms = 20000) {
        // The whole buffer is searched each time, so text split over two reads is found. Nothing
        // is consumed: asking again for text that already came returns at once.
        while (buffer_.find(needle) == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            // The deadline applies to each wait for data, not to the whole call.
            if (::poll(&p, 1, deadline_ms) <= 0) return false;
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Returns all bytes since the connection was opened, including those read_until took in. A
    // close, an error and a timeout all end it the same way.
    std::string read_all(int deadline_ms = 20000) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, deadline_ms) <= 0) break;
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        return buffer_;
    }
    const std::string& received() const { return buffer_; }

private:
    int fd_ = -1;
    std::string buffer_;
};

inline HttpReply parse_reply(const std::string& raw) {
    HttpReply r;
    auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos) return r;
    std::string head = raw.substr(0, head_end);
    // The body is kept as it came; a chunked one still holds its chunk sizes.
    r.body = raw.substr(head_end + 4);
    std::size_t pos = head.find("\r\n");
    std::string status_line = head.substr(0, pos);
    // The code follows the nine characters of "HTTP/1.1 ", so a line needs at least 9 + 3 = 12.
    if (status_line.size() >= 12) r.status = std::stoi(status_line.substr(9, 3));
    while (pos != std::string::npos && pos < head.size()) {
        // pos stands on the line end before the field, so the field starts at pos + 2. With
        // "HTTP/1.1 200 OK" pos is 15 and the first field starts at 17; for the last field next is
        // npos and the line runs to the end.
        std::size_t next = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            lower_ascii_in_place(name);
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            r.headers.emplace(name, value);
        }
        pos = next;
    }
    return r;
}

struct HttpCall {
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers;  // a "Host" here replaces the default
    std::string body;
    // False lets a test send a body without announcing its length.
    bool send_length = true;
};

inline HttpReply http_call(std::uint16_t port, const HttpCall& call) {
    std::string req = call.method + " " + call.target + " HTTP/1.1\r\n";
    bool has_host = false;
    for (const auto& [k, v] : call.headers) {
        // The match is exact: a "host" in lower case would be sent next to the default one.
        if (k == "Host") has_host = true;
    }
    if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [k, v] : call.headers) req += k + ": " + v + "\r\n";
    // A POST gets a length even when its body is empty, as "Content-Length: 0".
    if (call.send_length && (call.method == "POST" || !call.body.empty())) {
        req += "Content-Length: " + std::to_string(call.body.size()) + "\r\n";
    }
    // Asking the server to close is what lets read_all end with the reply instead of at its
    // deadline.
    req += "Connection: close\r\n\r\n" + call.body;
    RawConnection c(port);
    if (!c.ok() || !c.send(req)) return {};
    return parse_reply(c.read_all());
}

}  // namespace kestil::testing
