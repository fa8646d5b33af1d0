// The model-key check.
#include "analysis/tags/model_key.h"

#include "common/white_space.h"

namespace kestil::tags {

namespace {

// Whether `s` is well-formed UTF-8 without control characters (C0, DEL and C1, U+0080..U+009F).
bool is_clean_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t c = 0;
        if (lead < 0x80) len = 1, c = lead;
        else if (lead >= 0xC2 && lead <= 0xDF) len = 2, c = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) len = 3, c = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4) len = 4, c = lead & 0x07;
        else return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3F);
        }
        if (len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) return false;
        if (len == 4 && (c < 0x10000 || c > 0x10FFFF)) return false;
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
        i += len;
    }
    return true;
}

}  // namespace

bool is_valid_model_key(std::string_view key) {
    return !key.empty() && key.size() <= kMaxModelKeyBytes && is_clean_utf8(key) &&
           trim_white_space(key).size() == key.size();
}

}  // namespace kestil::tags
