// HTTP/1.1 head parsing and writing for the loopback transport. Strict on purpose:
// anything ambiguous (folded headers, two lengths, length with chunking) is refused.
#include "platform/shell/http/http_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/ascii.h"

namespace kestil::shell::http {

namespace {

// Turns the bytes a connection has received into a request and a response back into header text,
// without touching a socket itself. scan_head finds where the head ends, parse_request_head splits
// that slice into request line and fields and settles keep-alive and body framing, and
// serialize_head writes the reply's head once the handler has run. percent_decode and query_value
// stand apart from that path and work on the raw path and query that parsing leaves undecoded. No
// state is shared between calls, and refusals come back as error results rather than exceptions.
bool is_token_char(unsigned char c) {
    if (std::isalnum(c)) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

bool is_token(std::string_view s) {
    // An empty string is no token, so a missing method or a header line starting with ":" is
    // refused. The cast matters because std::isalnum is undefined for negative char values.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The returned views point into `head`, so its buffer must outlive them. A final line feed adds no
// empty last line: "a\r\nb\r\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        auto nl = head.find('\n');
        std::string_view line = head.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Without this break, npos + 1 would wrap to 0 and the loop would never advance.
        if (nl == std::string_view::npos) break;
        head.remove_prefix(nl + 1);
    }
    return lines;
}

// Compares whole comma-separated elements, ignoring case and surrounding blanks, so "Keep-Alive,
// Upgrade" holds "keep-alive" but "not-close" does not hold "close".
bool has_connection_token(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        auto comma = value.find(',');
        if (iequals_ascii(trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The key must already be lower case, since the map is searched exactly. An empty header still
// yields a pointer; nullptr means absent.
const std::string* Request::header(std::string_view lower_name) const {
    auto it = headers.find(std::string(lower_name));
    return it == headers.end() ? nullptr : &it->second;
}

// Replaces every field of that name whatever its case, and the new one goes to the end of the
// list.
void Response::set_header(std::string name, std::string value) {
    remove_header(name);
    headers.emplace_back(std::move(name), std::move(value));
}

const std::string* Response::find_header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals_ascii(k, name)) return &v;
    }
    return nullptr;
}

void Response::remove_header(std::string_view name) {
    headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals_ascii(h.first, name); }),
                  headers.end());
}

Response Response::text(int status, std::string body) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.set_header("Content-Type", "text/plain; charset=utf-8");
    return r;
}

// Bytes before `from` must be the ones an earlier call already passed, since only new line feeds
// are examined. The look-back still reaches into old bytes, so a terminator split across two reads
// is found.
HeadScan scan_head(std::string_view received, std::size_t from) {
    HeadScan out;
    for (std::size_t i = from; i < received.size(); ++i) {
        if (received[i] != '\n') continue;
        if (i == 0 || received[i - 1] != '\r') {
            out.state = HeadScan::State::BareLineFeed;
            return out;
        }
        // "\r\n\r\n": the line that just ended was empty.
        if (i >= 3 && received[i - 2] == '\n') {
            out.state = HeadScan::State::Complete;
            // For "GET / HTTP/1.1\r\n\r\n" the last line feed is at i = 17, giving head_length 14
            // and body_offset 18.
            out.head_length = i - 3;
            out.body_offset = i + 1;
            return out;
        }
    }
    out.scanned = received.size();
    return out;
}

Result<RequestHead> parse_request_head(std::string_view head) {
    auto lines = split_lines(head);
    if (lines.empty() || lines[0].empty()) return err("empty request line");

    RequestHead out;
    Request& req = out.request;
    {
        std::string_view line = lines[0];
        auto sp1 = line.find(' ');
        auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        // Exactly two spaces are allowed. In "GET /a?b=1 HTTP/1.1" they sit at 3 and 10, so the
        // target is the six characters "/a?b=1".
        if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
            return err("malformed request line");
        }
        std::string_view method = line.substr(0, sp1);
        std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string_view version = line.substr(sp2 + 1);
        if (!is_token(method)) return err("malformed method");
        if (target.empty() || target.front() != '/') return err("request target must be an absolute path");
        for (char c : target) {
            auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u >= 0x7f) return err("request target holds a control or non-ASCII byte");
        }
        // The version only sets the default; a Connection header can change it below.
        if (version == "HTTP/1.1") {
            out.keep_alive = true;
        } else if (version == "HTTP/1.0") {
            out.keep_alive = false;
        } else {
            return err("unsupported HTTP version");
        }
        req.method = std::string(method);
        req.target = std::string(target);
        auto q = target.find('?');
        req.path = std::string(target.substr(0, q));
        if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
        // Only `query` loses its fragment; `target` keeps the text as sent.
        auto hash = req.query.find('#');
        if (hash != std::string::npos) req.query.resize(hash);
    }

    // The request line is not counted, and repeated names count once per line.
    if (lines.size() - 1 > kMaxHeaderCount) return err("too many header fields");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty()) continue;
        if (line.front() == ' ' || line.front() == '\t') return err("folded header lines are not accepted");
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return err("malformed header line");
        std::string_view name = line.substr(0, colon);
        // This also refuses a blank before the colon, as in "Host : x", because a space is no
        // token character.
        if (!is_token(name)) return err("malformed header name");
        std::string value(trim(line.substr(colon + 1)));
        for (char c : value) {
            // split_lines drops just one CR at the end of a line, so any other CR in the value is
            // caught here. Bytes from 0x80 up are let through.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return err("control byte in a header value");
        }
        std::string key = to_ascii_lower(name);
        if (key == "content-length") {
            std::uint64_t n = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // The whole value must be digits that fit 64 bits: "+5", "5 5" and an overflowing
            // number all fail.
            if (value.empty() || ec != std::errc() || p != value.data() + value.size()) return err("malformed Content-Length");
            // Numbers are compared, not text, so "5" followed by "05" is accepted as 5.
            if (out.content_length && *out.content_length != n) return err("conflicting Content-Length fields");
            out.content_length = n;
        }
        auto it = req.headers.find(key);
        if (it == req.headers.end()) {
            req.headers.emplace(std::move(key), std::move(value));
        } else if (it->first == "host") {
            return err("more than one Host field");
        } else {
            it->second += ", " + value;
        }
    }

    // Checked after the loop so that the order of the two fields does not matter. Repeated
    // "chunked" fields were joined to "chunked, chunked" and are refused as unsupported.
    if (const auto* te = req.header("transfer-encoding")) {
        if (out.content_length) return err("Content-Length together with Transfer-Encoding");
        if (!iequals_ascii(*te, "chunked")) return err("unsupported Transfer-Encoding");
        out.chunked = true;
    }
    if (const auto* conn = req.header("connection")) {
        if (has_connection_token(*conn, "close")) out.keep_alive = false;
        if (has_connection_token(*conn, "keep-alive")) out.keep_alive = true;
    }
    return out;
}

std::string_view status_text(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        // Keeps the reason phrase non-empty for codes not listed: 302 is written as "302 Status".
        default: return "Status";
    }
}

std::string serialize_head(const Response& r, std::optional<std::uint64_t> content_length, bool keep_alive) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(status_text(r.status)) + "\r\n";
    for (const auto& [k, v] : r.headers) {
        // These three come from the arguments alone, so a handler's own copies cannot contradict
        // the framing actually used.
        if (iequals_ascii(k, "content-length") || iequals_ascii(k, "connection") || iequals_ascii(k, "transfer-encoding")) continue;
        out += k;
        out += ": ";
        out += v;
        out += "\r\n";
    }
    // With no length given, the client finds the body's end by the connection closing, which is
    // how pushed bodies are sent.
    if (content_length) out += "Content-Length: " + std::to_string(*content_length) + "\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    return out;
}

// Decodes once, without rescanning its output: "%2541" becomes "%41". With `plus_is_space`, "%2B"
// still gives a plus sign.
Result<std::string> percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must be present: "%2F" passes at i = 0 because 2 < 3, while "%2" fails.
            if (i + 2 >= text.size()) return err("malformed percent escape");
            int hi = hex_digit(text[i + 1]);
            int lo = hex_digit(text[i + 2]);
            if (hi < 0 || lo < 0) return err("malformed percent escape");
            char decoded = static_cast<char>(hi * 16 + lo);
            if (decoded == '\0') return err("percent escape of a NUL byte");
            out.push_back(decoded);
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The first matching pair decides, even if its value is malformed and a later one is not. Keys are
// compared undecoded, so "%61=1" does not match "a".
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        if (key == name) {
            // A bare "flag" counts as present with an empty value, and only the first "=" splits:
            // "a=1=2" yields "1=2".
            std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            auto v = percent_decode(raw, true);
            if (!v) return std::nullopt;
            return std::move(v).value();
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

}  // namespace kestil::shell::http
