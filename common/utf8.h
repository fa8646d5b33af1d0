// UTF-8: validation, the lossy conversion of bytes that may not be UTF-8 (file names on Linux
// are bytes), and walking and writing code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestil {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Bytes as UTF-8 text: valid sequences kept, every maximal invalid prefix replaced by one U+FFFD
// (the WHATWG and Unicode rule). Valid text is returned unchanged.
std::string utf8_lossy(std::string_view bytes);

// Decodes the code point at `pos` and advances `pos` past it. An invalid byte decodes
// as U+FFFD and advances by one, so the walk always ends.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of code point `c`.
void append_utf8(std::string& out, char32_t c);

// Counting and cutting by bytes alone: a character starts at every byte that does not continue a
// sequence (10xxxxxx). Exact for valid text; never cuts inside a sequence.
constexpr bool is_utf8_continuation(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }
std::size_t utf8_char_count(std::string_view text) noexcept;
// The first `count` characters of `text` (all of it when it has fewer).
std::string_view utf8_first_chars(std::string_view text, std::size_t count) noexcept;
// At most `limit` bytes of `text`, shortened further so that no sequence is split.
std::string_view utf8_cut_bytes(std::string_view text, std::size_t limit) noexcept;

}  // namespace kestil
