// UTF-16LE to UTF-8.
#include "indexer/fast_index/utf16_names.h"

#include "common/utf8.h"

namespace kestil::fast_index {

namespace {

// Decodes; on an invalid unit either gives up (strict) or writes U+FFFD.
bool decode(Bytes b, std::string& out, bool strict) {
    if (b.size() % 2 != 0) {
        if (strict) return false;
        // The lossy form drops an odd last byte without writing a replacement for it.
        b = b.first(b.size() - 1);
    }
    const std::size_t units = b.size() / 2;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = le16(b, i * 2);
        // Units outside the surrogate range are code points by themselves.
        if (u < 0xD800 || u > 0xDFFF) {
            append_utf8(out, u);
            continue;
        }
        if (u <= 0xDBFF && i + 1 < units) {
            const std::uint32_t low = le16(b, (i + 1) * 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (strict) return false;
        // Only this unit is replaced; the one after it is decoded on its own, so a valid character
        // behind a lone surrogate is kept.
        append_utf8(out, 0xFFFD);
    }
    return true;
}

}  // namespace

std::optional<std::string> utf16_to_utf8(Bytes utf16) {
    std::string out;
    // On failure the text decoded so far is discarded, so a caller gets a whole name or none.
    if (!decode(utf16, out, true)) return std::nullopt;
    return out;
}

std::string utf16_to_utf8_lossy(Bytes utf16) {
    std::string out;
    decode(utf16, out, false);
    return out;
}

bool usable_path_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace kestil::fast_index
