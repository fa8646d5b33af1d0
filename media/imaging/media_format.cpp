// Content sniffing: a fixed table of signatures, a brand scan for ISO base media files, and text tests
// that recognise markup and JSON saved under a picture's name.
#include "media/imaging/media_format.h"

#include <algorithm>
#include <cstring>

#include "common/ascii.h"
#include "common/path_key.h"
#include "common/utf8.h"

namespace kestil::imaging {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool starts_with(Bytes data, std::size_t offset, std::string_view text) {
    // The offset is tested first so that the subtraction cannot wrap around. Data too short for
    // the text is simply no match.
    if (offset > data.size() || data.size() - offset < text.size()) return false;
    return std::memcmp(data.data() + offset, text.data(), text.size()) == 0;
}

bool starts_with_bytes(Bytes data, std::initializer_list<std::uint8_t> sig) {
    if (data.size() < sig.size()) return false;
    return std::equal(sig.begin(), sig.end(), data.begin());
}

// Exactly tab, line feed, form feed, carriage return and space; not vertical tab.
bool is_space(std::uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

// Only the data is lowered, so the keyword must be given in lower case. The window must not exceed
// data.size(), since it is the only bound on the reads.
bool matches_ci(Bytes data, std::size_t pos, std::size_t window, std::string_view keyword) {
    if (pos > window || window - pos < keyword.size()) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        if (ascii_lower(static_cast<char>(data[pos + i])) != keyword[i]) return false;
    }
    return true;
}

bool is_word_byte(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// e is the position just after a matched keyword.
bool word_boundary(Bytes data, std::size_t window, std::size_t e) {
    // This must come before the window test. For data of 64 bytes or fewer the window equals
    // data.size(), so a file that is just "<?xml" (e = 5, size = 5) would otherwise be refused.
    if (e == data.size()) return true;
    if (e == window) return false;  // the keyword ends exactly at the window inside longer data
    return !is_word_byte(data[e]);
}

std::size_t window_of(Bytes data) { return std::min(data.size(), kSniffWindow); }

// Returns the first position that is not blank, or the window itself when nothing else is there.
// The result never passes the window, because a byte-order mark implies at least three bytes, so
// callers may subtract it from the window.
std::size_t skip_bom_and_space(Bytes data, std::size_t window) {
    std::size_t pos = 0;
    if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) pos = 3;
    while (pos < window && is_space(data[pos])) ++pos;
    return pos;
}

// The caller must make sure that four bytes exist at the offset. Each byte is widened before its
// shift so that a high top byte does not overflow a signed int.
std::uint32_t be32(Bytes data, std::size_t offset) {
    return (std::uint32_t{data[offset]} << 24) | (std::uint32_t{data[offset + 1]} << 16) |
           (std::uint32_t{data[offset + 2]} << 8) | std::uint32_t{data[offset + 3]};
}

std::uint32_t le32(Bytes data, std::size_t offset) {
    return std::uint32_t{data[offset]} | (std::uint32_t{data[offset + 1]} << 8) |
           (std::uint32_t{data[offset + 2]} << 16) | (std::uint32_t{data[offset + 3]} << 24);
}

// Needs at least 12 bytes, which the caller checks together with the "ftyp" tag. The major brand
// decides if it is a known one; otherwise the first known compatible brand does.
MediaFormat scan_brands(Bytes data) {
    const std::size_t n = data.size();
    const std::uint32_t box = be32(data, 0);
    // A box size below 12 or beyond the data cannot bound the brand list, so the data's own length
    // is used instead. The sniff window caps either choice.
    std::size_t limit = (box >= 12 && box <= n) ? box : n;
    limit = std::min<std::size_t>(limit, kSniffWindow);
    auto brand_at = [&](std::size_t offset) { return std::span<const std::uint8_t, 4>(data.data() + offset, 4); };
    if (8 + 4 <= limit) {
        const MediaFormat major = classify_isobmff_brand(brand_at(8));
        if (major != MediaFormat::Unknown) return major;
    }
    // Offset 12 holds the minor version, not a brand, so the scan resumes at 16. A box of 24 bytes
    // gives brands at 16 and 20, then stops because 24 + 4 is over the limit.
    for (std::size_t offset = 16; offset + 4 <= limit; offset += 4) {
        const MediaFormat found = classify_isobmff_brand(brand_at(offset));
        if (found != MediaFormat::Unknown) return found;
    }
    // The container is recognised even though no brand named a picture format, so it counts as
    // video.
    return MediaFormat::Video;
}

bool valid_utf8(Bytes data) {
    return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// Runs last, on data with no zero byte in the window. Markup is judged by its opening keyword,
// JSON by its first characters.
MediaFormat text_tests(Bytes data) {
    const std::size_t window = window_of(data);
    const std::size_t pos = skip_bom_and_space(data, window);
    const std::size_t r = window - pos;
    for (std::string_view keyword : {std::string_view("<?xml"), std::string_view("<error")}) {
        if (matches_ci(data, pos, window, keyword)) {
            // A keyword match settles the answer either way. "<error>" is NonMedia, while
            // "<errors>" is Unknown because the 's' continues the word.
            return word_boundary(data, window, pos + keyword.size()) ? MediaFormat::NonMedia : MediaFormat::Unknown;
        }
    }
    if (matches_ci(data, pos, window, "<svg")) {
        return word_boundary(data, window, pos + 4) ? MediaFormat::NonMedia : MediaFormat::Unknown;
    }
    const Bytes rest = data.subspan(pos, r);
    // The two-byte minimum lets a and b be read below. The UTF-8 test covers only the part inside
    // the window.
    if (r < 2 || !valid_utf8(rest)) return MediaFormat::Unknown;
    const std::uint8_t a = rest[0];
    const std::uint8_t b = rest[1];
    if ((a == '{' && (b == '"' || b == '}')) || (a == '[' && (b == '{' || b == '"' || b == ']'))) {
        return MediaFormat::NonMedia;
    }
    // An object may have white space after its brace, as in indented JSON, so the first byte that
    // is not blank decides. An array gets no such second look: "[ {" stays Unknown. A brace
    // followed by nothing but blanks also ends as Unknown.
    if (a == '{') {
        for (std::size_t i = 1; i < r; ++i) {
            if (is_space(rest[i])) continue;
            return (rest[i] == '"' || rest[i] == '}') ? MediaFormat::NonMedia : MediaFormat::Unknown;
        }
    }
    return MediaFormat::Unknown;
}

}  // namespace

std::string_view media_format_name(MediaFormat format) {
    switch (format) {
        case MediaFormat::Jpeg: return "Jpeg";
        case MediaFormat::Png: return "Png";
        case MediaFormat::Gif: return "Gif";
        case MediaFormat::WebP: return "WebP";
        case MediaFormat::Bmp: return "Bmp";
        case MediaFormat::Psd: return "Psd";
        case MediaFormat::Tiff: return "Tiff";
        case MediaFormat::Heif: return "Heif";
        case MediaFormat::Cr3: return "Cr3";
        case MediaFormat::Video: return "Video";
        case MediaFormat::Html: return "Html";
        case MediaFormat::NonMedia: return "NonMedia";
        case MediaFormat::Unknown: return "Unknown";
    }
    return "Unknown";
}

MediaFormat classify_isobmff_brand(std::span<const std::uint8_t, 4> brand) {
    // The length is given because the four bytes have no terminator. The comparison is exact,
    // including case and the trailing space of "crx ".
    const std::string_view b(reinterpret_cast<const char*>(brand.data()), 4);
    static constexpr std::string_view kHeif[] = {"avif", "avis", "heic", "heix", "hevc", "hevx", "mif1", "msf1"};
    if (std::find(std::begin(kHeif), std::end(kHeif), b) != std::end(kHeif)) return MediaFormat::Heif;
    if (b == "crx ") return MediaFormat::Cr3;
    return MediaFormat::Unknown;
}

bool looks_like_html(Bytes data) {
    const std::size_t window = window_of(data);
    std::size_t pos = skip_bom_and_space(data, window);
    std::size_t end = 0;
    if (matches_ci(data, pos, window, "<!doctype")) {
        // Nine is the length of "<!doctype". For "<!DOCTYPE html>" the space is at 9, "html"
        // starts at 10 and end becomes 14, where '>' makes the word boundary. At least one blank
        // must separate the two words.
        pos += 9;
        if (pos >= window || !is_space(data[pos])) return false;
        while (pos < window && is_space(data[pos])) ++pos;
        if (!matches_ci(data, pos, window, "html")) return false;
        end = pos + 4;
    } else if (matches_ci(data, pos, window, "<html")) {
        end = pos + 5;
    } else {
        return false;
    }
    return word_boundary(data, window, end);
}

// The first matching test wins, so the order is part of the result: binary signatures come before
// the tests that look at text.
MediaFormat sniff_media_format(Bytes data) {
    const std::size_t n = data.size();
    if (n == 0) return MediaFormat::Unknown;
    if (starts_with_bytes(data, {0xFF, 0xD8, 0xFF})) return MediaFormat::Jpeg;
    if (starts_with_bytes(data, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return MediaFormat::Png;
    if (starts_with(data, 0, "GIF87a") || starts_with(data, 0, "GIF89a")) return MediaFormat::Gif;
    // The form type sits at offset 8, after the four-byte chunk size. An unlisted form returns
    // Unknown at once, without trying the later tests.
    if (n >= 12 && starts_with(data, 0, "RIFF")) {
        if (starts_with(data, 8, "WEBP")) return MediaFormat::WebP;
        if (starts_with(data, 8, "AVI ") || starts_with(data, 8, "AVIX")) return MediaFormat::Video;
        if (starts_with(data, 8, "WAVE")) return MediaFormat::NonMedia;
        return MediaFormat::Unknown;
    }
    // Two letters alone would also match plain text, so the header size at offset 14 must be one
    // of the listed values. Reading it takes 14 + 4 = 18 bytes. Without a match the later tests
    // still run.
    if (n >= 18 && starts_with(data, 0, "BM")) {
        const std::uint32_t header = le32(data, 14);
        if (header == 12 || header == 40 || header == 52 || header == 56 || header == 108 || header == 124) {
            return MediaFormat::Bmp;
        }
    }
    const bool psd_magic = starts_with(data, 0, "8BPS");
    // The subspan is valid because the matched magic proves that four bytes exist, and &&
    // evaluates it only then. The next two bytes must hold version 1, high byte first.
    if (psd_magic && starts_with_bytes(data.subspan(4), {0x00, 0x01})) return MediaFormat::Psd;
    if (!psd_magic && (starts_with_bytes(data, {0x49, 0x49, 0x2A, 0x00}) ||
                       starts_with_bytes(data, {0x4D, 0x4D, 0x00, 0x2A}))) {
        return MediaFormat::Tiff;
    }
    if (n >= 12 && starts_with(data, 4, "ftyp")) return scan_brands(data);
    if (starts_with_bytes(data, {0x1A, 0x45, 0xDF, 0xA3})) return MediaFormat::Video;
    if (starts_with_bytes(data, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11})) return MediaFormat::Video;
    // This stands ahead of the zero-byte test below, so a page that opens properly is Html even
    // with a zero byte later in the window.
    if (looks_like_html(data)) return MediaFormat::Html;
    if (starts_with(data, 0, "%PDF-")) return MediaFormat::NonMedia;
    if (starts_with_bytes(data, {0x50, 0x4B, 0x03, 0x04}) || starts_with_bytes(data, {0x50, 0x4B, 0x05, 0x06})) {
        return MediaFormat::NonMedia;
    }
    if (starts_with_bytes(data, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}) ||
        starts_with_bytes(data, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C})) {
        return MediaFormat::NonMedia;
    }
    if (starts_with_bytes(data, {0x1F, 0x8B, 0x08})) return MediaFormat::NonMedia;
    // The explicit length keeps the final zero byte in the comparison; a view made from the bare
    // literal would end before it.
    if (starts_with(data, 0, std::string_view("SQLite format 3\0", 16))) return MediaFormat::NonMedia;
    // The literal is split because a hex escape takes every hex digit that follows, and 'E' is
    // one.
    if (starts_with(data, 0, "\x7F" "ELF")) return MediaFormat::NonMedia;
    if (starts_with(data, 0, "ID3")) return MediaFormat::NonMedia;
    if (starts_with(data, 0, "fLaC") || starts_with(data, 0, "OggS")) return MediaFormat::NonMedia;
    if (starts_with_bytes(data, {0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00})) return MediaFormat::NonMedia;
    const Bytes window = data.first(window_of(data));
    // A zero byte marks the data as binary and keeps it from the text tests. ASCII markup stored
    // as UTF-16 ends here too, since half of its bytes are zero.
    if (std::find(window.begin(), window.end(), std::uint8_t{0}) != window.end()) return MediaFormat::Unknown;
    return text_tests(data);
}

}  // namespace kestil::imaging
