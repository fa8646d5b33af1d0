// The Unicode White_Space property (the ideographic space U+3000 and the no-break space among
// them), and trimming it from UTF-8 text.
#pragma once

#include <string_view>

namespace kestil {

bool is_white_space(char32_t c);

// `text` without White_Space code points at either end. A malformed sequence is never trimmed.
std::string_view trim_white_space(std::string_view text);

}  // namespace kestil
