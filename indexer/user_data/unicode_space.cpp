// Trimming Unicode white space from both ends of a UTF-8 text (tags typed with an ideographic
// space, a no-break space and the like).
#include <cstdint>
#include <optional>

#include "indexer/user_data/writers.h"

namespace kestil::user_data {

namespace {

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

struct Decoded {
    char32_t code;
    std::size_t length;
};

// The code point that starts at `pos`; none for a malformed sequence (never trimmed).
std::optional<Decoded> decode_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || pos + length > s.size()) return std::nullopt;
    char32_t code = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b >> 6) != 0x2) return std::nullopt;
        code = (code << 6) | (b & 0x3F);
    }
    return Decoded{code, length};
}

// Where the code point that ends just before `end` starts.
std::size_t start_of_last(std::string_view s, std::size_t end) {
    std::size_t pos = end - 1;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) >> 6) == 0x2 && end - pos < 4) --pos;
    return pos;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto d = decode_at(text, begin);
        if (!d || !is_white_space(d->code)) break;
        begin += d->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t start = start_of_last(text, end);
        auto d = decode_at(text, start);
        if (!d || start + d->length != end || !is_white_space(d->code)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace kestil::user_data
