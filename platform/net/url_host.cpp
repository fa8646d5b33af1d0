// Host parsing and serialisation, after the URL Standard's host parser, with ASCII
// domains only (see url.h).
#include "platform/net/url_host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "platform/net/percent_encode.h"

namespace kestil::net {
namespace {

// '%' is not in this set, so an opaque host may keep its escapes; the domain check below adds it
// together with the control bytes.
bool is_forbidden_host_byte(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Runs on text that is already percent-decoded, so a '%' still present comes from a double or
// malformed escape: "%2541" decodes to "%41" and is refused.
bool is_forbidden_domain_byte(unsigned char c) {
    return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The views point into `s`, which must outlive them. Empty input gives one empty part and a
// trailing dot gives an empty last part, so back() is valid on the result.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x").
// Values beyond 2^32 saturate; the caller refuses them all the same.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // An empty part fails, as in "1..2". A bare "0x" does not: its digits are empty once the
    // prefix is removed, and it counts as 0.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : s) {
        const int d = hex_value(c);
        if (d < 0 || d >= radix) return std::nullopt;
        // Growth stops once the value passes 2^40, so a long digit string cannot wrap round 64
        // bits into a small, acceptable number; the largest limit applied later is 2^32.
        value = value > (std::uint64_t{1} << 40) ? value : value * radix + d;
    }
    return value;
}

// Chooses between IPv4 and domain by the last part alone, ignoring one trailing dot. "foo.0x10"
// therefore counts as IPv4 and fails in parse_ipv4 instead of passing as a name.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return err("IPv4 address has more than four parts");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return err("IPv4 address part is not a number");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return err("IPv4 address part exceeds 255");
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return err("IPv4 address is out of range");
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

// Takes the text between the brackets. `piece` is the next slot of `address` to fill, and
// `compress` is the slot reached just after "::", which may occur once. Pieces after the gap are
// first stored right behind it and moved to the end once the input is read.
Result<Host> parse_ipv6(std::string_view in) {
    std::uint16_t address[8] = {};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    // Bytes are widened as unsigned, so 0xFF cannot be mistaken for the -1 that marks the end.
    auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
    auto digit = [](int c) { return c >= '0' && c <= '9'; };
    const auto bad = [] { return err("invalid IPv6 address"); };

    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad();
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        // Further text would write past the eight slots. "::" takes a slot itself, so
        // "1:2:3:4:5:6:7::8" is refused here.
        if (piece == 8) return bad();
        if (at(p) == ':') {
            if (compress) return bad();
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0, length = 0;
        while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + hex_value(static_cast<char>(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return bad();
            // The digits just read as hexadecimal begin a dotted IPv4 tail, so they are read again
            // in decimal. The tail fills two slots, so it may start at slot 6 at the latest.
            p -= length;
            if (piece > 6) return bad();
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return bad();
                }
                if (!digit(at(p))) return bad();
                while (digit(at(p))) {
                    const int number = at(p) - '0';
                    // -1 means that no digit has been read yet, which tells a lone "0" from a
                    // leading zero: "0" passes and "01" fails.
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return bad();
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return bad();
                    ++p;
                }
                // Two decimal numbers share one 16-bit piece: 192.168 gives 192 * 256 + 168 =
                // 0xC0A8.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return bad();
            break;
        }
        if (at(p) == ':') {
            ++p;
            // Refuses a single trailing colon, as in "1:". In "1::" the second colon is still
            // unread, and the next round records the gap.
            if (at(p) == -1) return bad();
        } else if (at(p) != -1) {
            return bad();
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first, leaving zeros in the gap. For
        // "1::2", address[2] holds 2, `piece` is 3 and `compress` is 2, so one swap puts the 2
        // into address[7].
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return bad();
    }

    Host host;
    host.kind = HostKind::Ipv6;
    std::copy(std::begin(address), std::end(address), host.ipv6);
    // The first longest run of two or more zero pieces is written as "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            // A preceding piece has already written its colon, so one more completes the "::"; at
            // the start both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string h;
        unsigned v = address[i];
        do {
            h.insert(h.begin(), kHex[v & 0xF]);
            v >>= 4;
        } while (v);
        out += h;
        if (i != 7) out += ':';
    }
    out += "]";
    host.text = std::move(out);
    return host;
}

// Empty input passes and gives kind Opaque, not Empty.
Result<Host> parse_opaque_host(std::string_view in) {
    for (char c : in)
        if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return err("host contains a forbidden character");
    Host host;
    host.kind = HostKind::Opaque;
    host.text = percent_encode(in, EncodeSet::C0Control);
    return host;
}

// Domain to ASCII for ASCII input: lower-case it; anything that would need IDNA is refused.
Result<std::string> ascii_domain(std::string_view decoded) {
    std::string out;
    out.reserve(decoded.size());
    for (char c : decoded) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) return err("internationalised domain names are not supported");
        out.push_back(ascii_lower(c));
    }
    // Must follow the lower-casing, so that "XN--" is caught too.
    for (auto label : split_dots(out))
        if (label.substr(0, 4) == "xn--") return err("internationalised domain names are not supported");
    if (out.empty()) return err("empty host");
    for (char c : out)
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return err("host contains a forbidden character");
    return out;
}

}  // namespace

// Brackets are tested before `opaque`, so IPv6 literals work for special and non-special schemes
// alike. Other special hosts are decoded before the IPv4 test: "%31.1" is read as "1.1" and
// becomes 1.0.0.1.
Result<Host> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return err("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (opaque) return parse_opaque_host(input);
    auto domain = ascii_domain(percent_decode(input));
    if (!domain) return err(std::move(domain).error());
    Host host;
    if (ends_in_a_number(*domain)) {
        auto v4 = parse_ipv4(*domain);
        if (!v4) return err(std::move(v4).error());
        host.kind = HostKind::Ipv4;
        host.ipv4 = *v4;
        host.text = std::to_string(*v4 >> 24) + "." + std::to_string((*v4 >> 16) & 0xFF) + "." +
                    std::to_string((*v4 >> 8) & 0xFF) + "." + std::to_string(*v4 & 0xFF);
        return host;
    }
    host.kind = HostKind::Domain;
    host.text = std::move(*domain);
    return host;
}

}  // namespace kestil::net
