// Percent-encoding as the URL parser applies it: one byte at a time, bytes of a
// multi-byte UTF-8 sequence each escaped, so the encoding of a code point is the
// encoding of its UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

namespace kestil::net {

enum class EncodeSet {
    C0Control,     // controls, DEL and every non-ASCII byte
    Fragment,      // C0 + space " < > `
    Query,         // C0 + space " # < >
    SpecialQuery,  // Query + '
    Path,          // Query + ? ` { }
    Userinfo,      // Path + / : ; = @ [ \ ] ^ |
};

bool in_encode_set(unsigned char c, EncodeSet set);
void percent_encode_byte(std::string& out, unsigned char c, EncodeSet set);
std::string percent_encode(std::string_view in, EncodeSet set);
// "%41" becomes "A"; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view in);

}  // namespace kestil::net
