// The model-key check.
#include "analysis/tags/model_key.h"

#include "common/utf8.h"
#include "common/white_space.h"

namespace kestil::tags {

namespace {

// Whether `s` is well-formed UTF-8 without control characters (C0, DEL and C1, U+0080..U+009F).
bool is_clean_utf8(std::string_view s) {
    if (!is_valid_utf8(s)) return false;
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = next_code_point(s, i);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

}  // namespace

bool is_valid_model_key(std::string_view key) {
    return !key.empty() && key.size() <= kMaxModelKeyBytes && is_clean_utf8(key) &&
           trim_white_space(key).size() == key.size();
}

}  // namespace kestil::tags
