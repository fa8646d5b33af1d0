// URLs as the WHATWG URL Standard parses them, for the addresses the program fetches:
// scheme, credentials, host (domain, IPv4, IPv6, opaque), port, path, query, fragment,
// and relative references resolved against a base (redirect targets).
//
// Deliberately narrower than the standard in one place: a domain must be ASCII. A host
// with other characters (after percent-decoding), or with an "xn--" label, is refused
// instead of being run through IDNA, so no host text ever differs from what was typed
// apart from ASCII lower-casing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestil::net {

enum class HostKind {
    Domain,  // lower-case ASCII name
    Ipv4,
    Ipv6,
    Opaque,  // host of a non-special scheme, percent-encoded as given
    Empty,   // "file:///x" and the like
};

struct Host {
    HostKind kind = HostKind::Empty;
    std::string text;  // serialised: "example.com", "10.0.0.1", "[::1]", ""
    std::uint32_t ipv4 = 0;
    std::uint16_t ipv6[8] = {};
};

struct Url {
    std::string scheme;  // lower case, without the ":"
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;  // absent when the scheme's default port was given
    bool opaque_path = false;           // "mailto:x": path is the single element path[0]
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    std::string href() const;
    std::string host_text() const { return host ? host->text : std::string(); }
    // "/a/b" (or the opaque path); what a request line carries together with search().
    std::string pathname() const;
    // "?q" or "" as the web's URL object reports it (an empty query reads as "").
    std::string search() const;
    std::string hash() const;
    // The explicit port, else the scheme's default one.
    std::optional<std::uint16_t> port_or_default() const;
};

// Parses `input` on its own (base null) or relative to `base`. Failures name what is wrong.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace kestil::net
