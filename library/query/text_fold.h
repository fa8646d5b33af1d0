// Unicode text helpers the search and caption queries need: walking UTF-8 by code
// point, the White_Space property, and lower-casing for case-blind comparisons.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestil::query {

// Decodes the code point at `pos` and advances `pos` past it. An invalid byte decodes
// as U+FFFD and advances by one, so the walk always ends.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Lower-cases every code point by the Unicode simple lower-case mapping.
std::string lower_unicode(std::string_view text);

// Removes White_Space code points from both ends.
std::string_view trim_white_space(std::string_view text);

// ASCII letters folded, everything else compared byte for byte.
bool equals_ascii_case_blind(std::string_view a, std::string_view b);

void append_utf8(std::string& out, char32_t c);

}  // namespace kestil::query
