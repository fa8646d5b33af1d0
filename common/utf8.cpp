// UTF-8 validation, lossy conversion and code-point walking.
#include "common/utf8.h"

#include <cstdint>

namespace kestil {

namespace {

// The UTF-8 sequence at the start of `s`: its length when it is complete and valid; otherwise the
// length of the maximal invalid prefix that one U+FFFD replaces.
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};

// `s` must not be empty. The first byte fixes the wanted length and the range of the second byte;
// the scan then stops at the first byte that doesn't fit. E2 82 41 gives length 2, invalid, and
// leaves 41 to be read as "A".
Utf8Sequence utf8_sequence(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {1, true};
    std::size_t want;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    // C0 and C1 could only start overlong forms, so they fall through to the one-byte invalid
    // case, as do stray continuation bytes and F5 to FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        want = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        want = 3;
        // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
        // encode a surrogate.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        want = 4;
        // The same idea for four bytes: F0 needs at least 90 to reach U+10000, and F4 at most 8F
        // to stay within U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t i = 1;
    for (; i < want && i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
    }
    return {i, i == want};
}

}  // namespace

// Decodes each sequence first and judges the resulting number afterwards, unlike utf8_sequence,
// which narrows the second byte.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        // A sequence cut off by the end of the text is invalid; this also keeps the loop below in
        // bounds.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms: C0 AF decodes to 0x2F, which fits in one byte.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a starting size: one invalid byte becomes three, so the output can outgrow the input.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Sequence seq = utf8_sequence(bytes);
        out.append(seq.valid ? bytes.substr(0, seq.length) : std::string_view("\xEF\xBF\xBD"));
        bytes.remove_prefix(seq.length);
    }
    return out;
}

// `pos` must be below the size of `s`. After a broken sequence only its first byte is consumed and
// the rest is read again, so E2 82 41 yields U+FFFD, U+FFFD, "A", where utf8_lossy writes a single
// U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const std::size_t n = s.size();
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    std::size_t len;
    char32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else { ++pos; return 0xFFFD; }
    if (pos + len > n) { ++pos; return 0xFFFD; }
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[pos + k]);
        if ((cc & 0xC0) != 0x80) { ++pos; return 0xFFFD; }
        cp = (cp << 6) | (cc & 0x3F);
    }
    pos += len;
    return cp;
}

std::size_t utf8_char_count(std::string_view text) noexcept {
    std::size_t n = 0;
    for (char c : text)
        if (!is_utf8_continuation(c)) ++n;
    return n;
}

std::string_view utf8_first_chars(std::string_view text, std::size_t count) noexcept {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_utf8_continuation(text[i])) continue;
        // Stops where the next character starts, so the continuation bytes of the last wanted one
        // are included. For "aéb" and count 2 that is offset 3.
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

std::string_view utf8_cut_bytes(std::string_view text, std::size_t limit) noexcept {
    if (text.size() <= limit) return text;
    // text[end] is the first byte left out. While it continues a sequence, the cut would split
    // that sequence, so it moves back: "aé" with limit 2 gives "a".
    std::size_t end = limit;
    while (end > 0 && is_utf8_continuation(text[end])) --end;
    return text.substr(0, end);
}

// The value picks the length, and each continuation byte carries six bits: U+20AC becomes E2 82
// AC. The range isn't checked, so the caller must pass a valid code point.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace kestil
