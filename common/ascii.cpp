// ASCII case folding.
#include "common/ascii.h"

namespace kestil {

void lower_ascii_in_place(std::string& text) noexcept {
    // The byte count never changes, so no reallocation can happen here.
    for (char& c : text) c = ascii_lower(c);
}

std::string to_ascii_lower(std::string_view text) {
    std::string out(text);
    lower_ascii_in_place(out);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
    // Checked first, because the loop uses one index for both texts.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace kestil
