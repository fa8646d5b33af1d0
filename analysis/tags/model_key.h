// The form of a model key: the text identity of the embedding model stored with every scan row.
#pragma once

#include <string_view>

namespace kestil::tags {

inline constexpr std::size_t kMaxModelKeyBytes = 200;

// 1 to 200 bytes of UTF-8, no white space at either end, no control character (C0, DEL, C1).
bool is_valid_model_key(std::string_view key);

}  // namespace kestil::tags
