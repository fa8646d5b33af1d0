// Percent-encode sets of the URL parser.
#include "platform/net/percent_encode.h"

namespace kestil::net {
namespace {

// Returns -1 for anything but a hexadecimal digit, which percent_decode takes as a sign to leave
// the text alone.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The upper test takes in DEL and all bytes of multi-byte UTF-8 sequences. It needs an unsigned
// byte, since a signed char would hold those as negative values.
bool in_c0(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_query(unsigned char c) { return in_c0(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool in_path(unsigned char c) { return in_query(c) || c == '?' || c == '`' || c == '{' || c == '}'; }

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
    switch (set) {
        case EncodeSet::C0Control: return in_c0(c);
        case EncodeSet::Fragment: return in_c0(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query: return in_query(c);
        case EncodeSet::SpecialQuery: return in_query(c) || c == '\'';
        case EncodeSet::Path: return in_path(c);
        case EncodeSet::Userinfo:
            return in_path(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
                   c == '|';
    }
    return true;
}

// A space becomes %20. The percent sign is in none of the sets, so an escape already present in
// the input passes through and is not escaped twice.
void percent_encode_byte(std::string& out, unsigned char c, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!in_encode_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
}

std::string percent_encode(std::string_view in, EncodeSet set) {
    std::string out;
    out.reserve(in.size());
    for (char c : in) percent_encode_byte(out, static_cast<unsigned char>(c), set);
    return out;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Both digits must lie inside the input, so a cut-off "%4" at the end is copied as it is.
        // Output is not scanned again: "%2541" becomes "%41", not "A".
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in[i + 1]);
            const int lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

}  // namespace kestil::net
