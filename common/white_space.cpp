// White_Space and trimming.
#include "common/white_space.h"

#include "common/utf8.h"

namespace kestil {

// The zero-width U+200B and U+FEFF don't belong to the property and are not matched.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Decoding moves a copy, so `begin` stays in front of the first character that is kept.
        std::size_t p = begin;
        if (!is_white_space(next_code_point(text, p))) break;
        begin = p;
    }
    // Code points are decoded forwards only, so the end is found by walking the rest and
    // remembering where the last non-space character ended. Text of white space alone gives an
    // empty view.
    std::size_t end = begin;
    std::size_t p = begin;
    while (p < text.size()) {
        char32_t c = next_code_point(text, p);
        if (!is_white_space(c)) end = p;
    }
    return text.substr(begin, end - begin);
}

}  // namespace kestil
