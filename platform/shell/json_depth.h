// How deep a JSON text nests, counted without parsing it: every open list or object is
// one level. Request bodies are checked with this before anything parses or walks them,
// so no code that recurses over a value ever meets an untrusted depth.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestil::shell {

inline constexpr std::size_t kMaxJsonDepth = 64;

// True when no list or object in `text` sits deeper than `limit` levels. Brackets inside
// strings do not count; malformed text is left for the parser to refuse.
bool json_nesting_within(std::string_view text, std::size_t limit);

}  // namespace kestil::shell
