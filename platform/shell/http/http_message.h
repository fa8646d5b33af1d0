// HTTP/1.1 request and response records of the loopback transport, and the small
// text helpers around them (head framing and parsing, percent decoding, query lookup).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace kestil::shell::http {

struct Request {
    std::string method;
    std::string target;                          // as sent: path plus "?query"
    std::string path;                            // raw (still percent-encoded) path part of the target
    std::string query;                           // raw query text, without "?"
    std::map<std::string, std::string> headers;  // names lower-cased; repeated names joined with ", "
    std::string body;

    const std::string* header(std::string_view lower_name) const;
};

// Produces the body in pieces; false at the end or on failure.
using BodyPull = std::function<bool(std::string& chunk)>;
// Receives pieces of a body that is pushed as events happen (server-sent events);
// returns false once the peer is gone.
using PushWriter = std::function<bool(std::string_view chunk)>;
// Holds the connection while it pushes; returns when the stream ends.
using PushBody = std::function<void(const PushWriter&)>;

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    BodyPull pull;                          // streamed body of known length
    std::optional<std::uint64_t> length;    // with `pull`: the Content-Length
    PushBody push;                          // open-ended body; the connection closes after it
    bool head_only = false;                 // answer to HEAD: headers as for GET, no body

    void set_header(std::string name, std::string value);
    const std::string* find_header(std::string_view name) const;  // case-insensitive
    void remove_header(std::string_view name);                    // case-insensitive

    static Response text(int status, std::string body);
};

inline constexpr std::size_t kMaxHeadBytes = 32 * 1024;
inline constexpr std::size_t kMaxHeaderCount = 100;

struct RequestHead {
    Request request;
    std::optional<std::uint64_t> content_length;
    bool chunked = false;
    bool keep_alive = true;
};

// Where a request head ends in the bytes received so far. Lines must end in CR LF: a bare
// line feed is refused as soon as it arrives rather than waited on.
struct HeadScan {
    enum class State { Incomplete, Complete, BareLineFeed };
    State state = State::Incomplete;
    std::size_t head_length = 0;  // Complete: the head's bytes, without the blank line
    std::size_t body_offset = 0;  // Complete: where the body starts
    std::size_t scanned = 0;      // Incomplete: pass this back as `from` once more bytes arrived
};
HeadScan scan_head(std::string_view received, std::size_t from = 0);

// Parses the request line and headers (the text up to, not including, the blank line).
// The error text is the reply body of a 400.
Result<RequestHead> parse_request_head(std::string_view head);

std::string_view status_text(int status);
// Status line and headers, ending with the blank line.
std::string serialize_head(const Response& r, std::optional<std::uint64_t> content_length, bool keep_alive);

// "%2F" -> "/"; fails on a malformed escape or a decoded NUL.
Result<std::string> percent_decode(std::string_view text, bool plus_is_space = false);
// The decoded value of `name` in an "a=1&b=2" query; nullopt when absent or malformed.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

}  // namespace kestil::shell::http
