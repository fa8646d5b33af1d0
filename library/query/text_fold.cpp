// Lower-casing for case-blind comparisons.
#include "library/query/text_fold.h"

#include <locale.h>
#include <wctype.h>

#include "common/ascii.h"
#include "common/utf8.h"

namespace kestil::query {

namespace {
// The C library's UTF-8 character tables, independent of the process locale.
locale_t utf8_ctype() {
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return loc;
}

char32_t lower_code_point(char32_t c) {
    if (c < 0x80) return static_cast<char32_t>(ascii_lower(static_cast<char>(c)));
    locale_t loc = utf8_ctype();
    if (loc == static_cast<locale_t>(0)) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}
}  // namespace

std::string lower_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = next_code_point(text, pos);
        if (c == 0xFFFD && pos - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80) {
            out.push_back(text[start]);  // keep an invalid byte as it is
            continue;
        }
        append_utf8(out, lower_code_point(c));
    }
    return out;
}

}  // namespace kestil::query
