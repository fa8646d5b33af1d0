// Finding the appended video of a motion photo from the JPEG's XMP data.
#include "media/metadata/motion_photo.h"

#include <cstring>

namespace kestil::media {

namespace {

// Works in two steps: xmp_of_jpeg collects the XMP text from a JPEG's segments, and
// motion_photo_video_length searches that text for the byte length of the video. The search is
// plain text matching, not XML parsing, so it depends on the exact prefixes and on the quoting
// shown. An empty text simply yields no length.
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};

// The unsigned number of `name="123"` or `<name>123<` at or after `from` and before `until`.
std::optional<std::uint64_t> number_after(std::string_view xmp, std::string_view name, std::size_t from,
                                          std::size_t until) {
    for (std::size_t pos = xmp.find(name, from); pos != std::string_view::npos && pos < until;
         pos = xmp.find(name, pos + 1)) {
        std::size_t v = pos + name.size();
        if (v < xmp.size() && xmp[v] == '=') {
            ++v;
            if (v >= xmp.size() || (xmp[v] != '"' && xmp[v] != '\'')) continue;
            ++v;
        } else if (v < xmp.size() && xmp[v] == '>') {
            ++v;
        } else {
            // The name was part of a longer one or stood elsewhere; the search moves on to the
            // next hit.
            continue;
        }
        std::uint64_t n = 0;
        std::size_t digits = 0;
        // Nineteen digits always fit in 64 bits, so n cannot overflow; further digits are ignored.
        while (v < xmp.size() && xmp[v] >= '0' && xmp[v] <= '9' && digits < 19) {
            n = n * 10 + static_cast<std::uint64_t>(xmp[v] - '0');
            ++v;
            ++digits;
        }
        // A closing tag also matches name and '>', but no digits follow it, so the loop continues.
        if (digits > 0) return n;
    }
    return std::nullopt;
}

}  // namespace

std::string xmp_of_jpeg(std::span<const std::uint8_t> jpeg) {
    std::string out;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return out;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (jpeg[pos] != 0xFF) break;
        const std::uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) { ++pos; continue; }
        if (marker == 0xD9 || marker == 0xDA) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { pos += 2; continue; }
        const std::size_t len = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        // A segment running past the buffer ends the walk, and the text gathered so far is still
        // returned.
        if (len < 2 || pos + 2 + len > jpeg.size()) break;
        // The signature's 29 bytes include its closing NUL, so the text starts right after them.
        // The size test comes first to keep memcmp inside the segment.
        if (marker == 0xE1 && len - 2 > kXmpSignature.size() &&
            std::memcmp(jpeg.data() + pos + 4, kXmpSignature.data(), kXmpSignature.size()) == 0) {
            const auto* text = reinterpret_cast<const char*>(jpeg.data() + pos + 4 + kXmpSignature.size());
            out.append(text, len - 2 - kXmpSignature.size());
        }
        pos += 2 + len;
    }
    return out;
}

std::optional<std::uint64_t> motion_photo_video_length(std::string_view xmp, std::uint64_t file_size) {
    // This field wins when it holds a number: even a 0 here is refused below without trying the
    // container form.
    std::optional<std::uint64_t> length = number_after(xmp, "GCamera:MicroVideoOffset", 0, xmp.size());
    if (!length) {
        // <Container:Item Item:Mime="video/mp4" Item:Semantic="MotionPhoto" Item:Length="N"/>
        const std::size_t semantic = xmp.find("Item:Semantic=\"MotionPhoto\"");
        if (semantic != std::string_view::npos) {
            // The search is fenced into this one element because other items carry lengths of
            // their own. Starting at its '<' finds the length on either side of the semantic
            // attribute.
            const std::size_t start = xmp.rfind('<', semantic);
            const std::size_t end = xmp.find('>', semantic);
            if (start != std::string_view::npos && end != std::string_view::npos)
                length = number_after(xmp, "Item:Length", start, end);
        }
    }
    // The video must leave room for the picture, so file_size minus the result is always above 0:
    // 5000000 and 2000000 leave 3000000.
    if (!length || *length == 0 || *length >= file_size) return std::nullopt;
    return length;
}

}  // namespace kestil::media
