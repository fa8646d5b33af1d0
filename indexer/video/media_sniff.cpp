// The signature table, the ISO base media brand scan, and the HTML and text tests.
#include "indexer/video/media_sniff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/path_key.h"
#include "platform/os_error.h"

namespace kestil::video {

namespace {

// Bounds the brand scan, the HTML and text tests, and the buffer of read_regular_file_limited.
// Callers may pass longer data to the sniffer, so these tests clip to this window themselves.
constexpr std::size_t kWindow = 64;

// The size check must come first: compare throws when `off` lies beyond the end of the data.
bool starts_at(std::string_view d, std::size_t off, std::string_view sig) {
    return d.size() >= off + sig.size() && d.compare(off, sig.size(), sig) == 0;
}

// Unlike std::isspace this leaves out the vertical tab and does not depend on the locale.
bool is_ws(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The data is folded to lower case but `word` is not, so `word` must be passed in lower case.
bool equals_nocase(std::string_view d, std::size_t off, std::string_view word) {
    if (d.size() < off + word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(d[off + i]) != word[i]) return false;
    return true;
}

// Tells whether a word ending just before `e` is complete. The end of the data counts as a
// boundary, but the end of the window inside longer data does not, as the next byte is outside
// what may be judged. "<html>" passes with e = 5 because of the ">", while "<htmlx" fails.
bool word_boundary(std::string_view d, std::size_t e) {
    const std::size_t w = std::min(d.size(), kWindow);
    if (e == d.size()) return true;
    if (e == w) return false;
    const auto c = static_cast<unsigned char>(d[e]);
    return !(std::isalnum(c) || c == '_');
}

// Returns an index of at most `w`; it equals `w` when the window holds nothing but the byte order
// mark and white space.
std::size_t skip_bom_and_space(std::string_view d, std::size_t w) {
    std::size_t i = (d.size() >= 3 && starts_at(d, 0, "\xEF\xBB\xBF")) ? 3 : 0;
    while (i < w && is_ws(static_cast<unsigned char>(d[i]))) ++i;
    return i;
}

// Unknown here means "look at the next brand", not a verdict on the file.
MediaFormat classify_brand(std::string_view b) {
    static constexpr std::array<std::string_view, 8> heif = {"avif", "avis", "heic", "heix",
                                                             "hevc", "hevx", "mif1", "msf1"};
    for (auto h : heif)
        if (b == h) return MediaFormat::Heif;
    if (b == "crx ") return MediaFormat::Cr3;
    return MediaFormat::Unknown;  // not decisive
}

// Needs at least 12 bytes, which the caller checks: the box size and the major brand are read
// without further tests.
MediaFormat brand_scan(std::string_view d) {
    const std::size_t n = d.size();
    const auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d[i])); };
    const std::uint64_t s = (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
    // The big-endian box size ends the brand list. A size below 12 or beyond the data cannot be
    // used, so the whole data is scanned instead. With bytes 00 00 00 18 the limit is 24, which
    // leaves the major brand at 8 and compatible brands at 16 and 20.
    std::size_t limit = (s >= 12 && s <= n) ? static_cast<std::size_t>(s) : n;
    limit = std::min<std::size_t>(limit, kWindow);
    if (8 + 4 <= limit) {
        if (auto f = classify_brand(d.substr(8, 4)); f != MediaFormat::Unknown) return f;
    }
    // Starts at 16 because bytes 12 to 15 hold the minor version, not a brand. The first decisive
    // brand wins.
    for (std::size_t off = 16; off + 4 <= limit; off += 4)
        if (auto f = classify_brand(d.substr(off, 4)); f != MediaFormat::Unknown) return f;
    // An ftyp file with no still-image brand, such as one with just "isom", counts as video.
    return MediaFormat::Video;
}

bool valid_utf8_window(std::string_view s) { return is_valid_utf8(s); }

// The last resort of sniff_media_format, reached after the signatures, the HTML test and the NUL
// check have found nothing.
MediaFormat text_tests(std::string_view d) {
    const std::size_t w = std::min(d.size(), kWindow);
    const std::size_t i = skip_bom_and_space(d, w);
    const std::size_t r = w - std::min(i, w);
    std::size_t kw = 0;
    // The tests on `r` keep a keyword inside the window; equals_nocase alone would accept one that
    // runs past it in longer data.
    if (r >= 5 && equals_nocase(d, i, "<?xml")) kw = 5;
    else if (r >= 6 && equals_nocase(d, i, "<error")) kw = 6;
    else if (r >= 4 && equals_nocase(d, i, "<svg")) kw = 4;
    // A keyword that runs on, as in "<errors", ends the search with Unknown; the JSON tests below
    // could not match text that starts with "<".
    if (kw) return word_boundary(d, i + kw) ? MediaFormat::NonMedia : MediaFormat::Unknown;

    const std::string_view rest = d.substr(i, r);
    // Two bytes are needed before rest[0] and rest[1] may be read.
    if (!valid_utf8_window(rest) || r < 2) return MediaFormat::Unknown;
    const char a = rest[0], b = rest[1];
    // Accepts the compact openings of JSON. An array of bare numbers such as "[1,2]" is not
    // recognised and stays Unknown.
    if ((a == '{' && (b == '"' || b == '}')) || (a == '[' && (b == '{' || b == '"' || b == ']')))
        return MediaFormat::NonMedia;
    // An indented object has white space between the brace and its first key, so that is skipped
    // before looking for the quote or the closing brace.
    if (a == '{') {
        std::size_t j = 1;
        while (j < r && is_ws(static_cast<unsigned char>(rest[j]))) ++j;
        if (j < r && (rest[j] == '"' || rest[j] == '}')) return MediaFormat::NonMedia;
    }
    return MediaFormat::Unknown;
}

}  // namespace

bool looks_like_html(std::string_view d) {
    const std::size_t w = std::min(d.size(), kWindow);
    std::size_t i = skip_bom_and_space(d, w);
    std::size_t end = 0;
    // For "<!DOCTYPE html>" the name is sought from index 10 and ends at 14, where ">" completes
    // the word.
    if (w >= i + 9 && equals_nocase(d, i, "<!doctype")) {
        i += 9;
        // At least one white space must follow the keyword, so "<!doctypehtml" is refused.
        if (i >= w || !is_ws(static_cast<unsigned char>(d[i]))) return false;
        while (i < w && is_ws(static_cast<unsigned char>(d[i]))) ++i;
        if (w < i + 4 || !equals_nocase(d, i, "html")) return false;
        end = i + 4;
    } else if (w >= i + 5 && equals_nocase(d, i, "<html")) {
        end = i + 5;
    } else {
        return false;
    }
    return word_boundary(d, end);
}

// Tests run from binary signatures to text guesses, and the first match decides. Keep the HTML
// test ahead of text_tests, which has no case for HTML.
MediaFormat sniff_media_format(std::string_view d) {
    const std::size_t n = d.size();
    if (n == 0) return MediaFormat::Unknown;
    if (starts_at(d, 0, "\xFF\xD8\xFF")) return MediaFormat::Jpeg;
    if (starts_at(d, 0, "\x89PNG\r\n\x1A\n")) return MediaFormat::Png;
    if (starts_at(d, 0, "GIF87a") || starts_at(d, 0, "GIF89a")) return MediaFormat::Gif;
    // The four size bytes after "RIFF" are not checked; the form name at offset 8 decides. An
    // unlisted form returns Unknown at once.
    if (n >= 12 && starts_at(d, 0, "RIFF")) {
        const std::string_view form = d.substr(8, 4);
        if (form == "WEBP") return MediaFormat::WebP;
        if (form == "AVI " || form == "AVIX") return MediaFormat::Video;
        if (form == "WAVE") return MediaFormat::NonMedia;
        return MediaFormat::Unknown;
    }
    // Two letters are too weak a signature, since plain text can begin with "BM". The
    // little-endian header size at offset 14 must also be a listed one: bytes 28 00 00 00 give 40.
    // Otherwise the later tests go on.
    if (n >= 18 && starts_at(d, 0, "BM")) {
        const auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d[i])); };
        const std::uint32_t hs = u(14) | (u(15) << 8) | (u(16) << 16) | (u(17) << 24);
        if (hs == 12 || hs == 40 || hs == 52 || hs == 56 || hs == 108 || hs == 124) return MediaFormat::Bmp;
    }
    bool psd_other_version = false;
    if (starts_at(d, 0, "8BPS")) {
        // Signatures containing a NUL byte need an explicit length; built from the bare literal,
        // the view would stop at the first NUL.
        if (starts_at(d, 4, std::string_view("\x00\x01", 2))) return MediaFormat::Psd;
        psd_other_version = true;
    }
    if (!psd_other_version &&
        (starts_at(d, 0, std::string_view("II*\x00", 4)) || starts_at(d, 0, std::string_view("MM\x00*", 4))))
        return MediaFormat::Tiff;
    if (n >= 12 && starts_at(d, 4, "ftyp")) return brand_scan(d);
    if (starts_at(d, 0, "\x1A\x45\xDF\xA3")) return MediaFormat::Video;
    if (starts_at(d, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11")) return MediaFormat::Video;
    if (looks_like_html(d)) return MediaFormat::Html;
    if (starts_at(d, 0, "%PDF-")) return MediaFormat::NonMedia;
    if (starts_at(d, 0, "PK\x03\x04") || starts_at(d, 0, "PK\x05\x06")) return MediaFormat::NonMedia;
    if (starts_at(d, 0, "Rar!\x1A\x07") || starts_at(d, 0, "7z\xBC\xAF\x27\x1C")) return MediaFormat::NonMedia;
    if (starts_at(d, 0, "\x1F\x8B\x08")) return MediaFormat::NonMedia;
    if (starts_at(d, 0, std::string_view("SQLite format 3\x00", 16))) return MediaFormat::NonMedia;
    // The literal is split because "E" is a hexadecimal digit and would otherwise be taken into
    // the \x escape.
    if (starts_at(d, 0, "\x7F" "ELF")) return MediaFormat::NonMedia;
    if (starts_at(d, 0, "ID3")) return MediaFormat::NonMedia;
    if (starts_at(d, 0, "fLaC") || starts_at(d, 0, "OggS")) return MediaFormat::NonMedia;
    if (starts_at(d, 0, std::string_view("MZ\x90\x00\x03\x00\x00\x00", 8))) return MediaFormat::NonMedia;
    // A NUL byte in the window rules out the text tests.
    if (d.substr(0, std::min(n, kWindow)).find('\0') != std::string_view::npos) return MediaFormat::Unknown;
    return text_tests(d);
}

Result<SniffedFile> read_regular_file_limited(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The type is
    // then checked on the open descriptor, so the file that is read is the one that was checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return err(platform::os_error_text(errno));
    // Closes the descriptor on every return below. The error texts are built from errno before
    // this destructor runs, so close cannot change them.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return err(platform::os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return err("not a regular file");
    SniffedFile out;
    out.size = static_cast<std::uint64_t>(st.st_size);
    // An empty file is a success with format Unknown, not an error.
    if (out.size == 0) return out;
    char buf[kWindow];
    std::size_t got = 0;
    // One read may deliver fewer bytes than asked for, so it repeats until the buffer is full or
    // the file ends. A signal before any byte arrived just causes another try.
    while (got < sizeof buf) {
        const ssize_t r = ::read(fd, buf + got, sizeof buf - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return err(platform::os_error_text(errno));
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.format = sniff_media_format(std::string_view(buf, got));
    return out;
}

std::string file_extension_lower(std::string_view path) {
    const std::string name = file_name(path);
    if (name == "..") return {};
    const auto dot = name.rfind('.');
    // "clip.tar.MOV" gives "mov", ".mov" gives nothing, and "clip." passes here but yields an
    // empty extension from the substr below.
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return {};
    for (char& c : ext) c = lower(c);
    return ext;
}

// Judges by the name alone and does not open the file. The lists are compared exactly, so entries
// must be lower case and without the dot.
MediaKind media_kind_by_extension(std::string_view path) {
    static constexpr std::array<std::string_view, 21> photo = {
        "jpg", "jpeg", "jpe", "png", "gif", "webp", "bmp", "tif", "tiff", "tga", "psd",
        "heic", "heif", "cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "raf"};
    static constexpr std::array<std::string_view, 9> video = {"mp4", "mov", "m4v", "avi", "mkv",
                                                              "mts", "m2ts", "3gp", "wmv"};
    const std::string ext = file_extension_lower(path);
    if (ext.empty()) return MediaKind::None;
    if (std::find(photo.begin(), photo.end(), ext) != photo.end()) return MediaKind::Photo;
    if (std::find(video.begin(), video.end(), ext) != video.end()) return MediaKind::Video;
    return MediaKind::None;
}

}  // namespace kestil::video
