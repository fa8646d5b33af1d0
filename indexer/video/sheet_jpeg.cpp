// PPM reading and TurboJPEG encoding of sprite sheets.
#include "indexer/video/sheet_jpeg.h"

#include <turbojpeg.h>

#include <cctype>
#include <limits>
#include <memory>
#include <string>

namespace kestil::video {

namespace {

// Skips white space and "#" comments, then reads one decimal number.
bool read_header_number(const std::vector<std::uint8_t>& b, std::size_t& pos, std::uint64_t& out) {
    // White space and comments may alternate, so after each comment the search starts over. The
    // comment loop stops on the newline, which the next round skips as white space.
    for (;;) {
        while (pos < b.size() && std::isspace(b[pos])) ++pos;
        if (pos < b.size() && b[pos] == '#') {
            while (pos < b.size() && b[pos] != '\n') ++pos;
            continue;
        }
        break;
    }
    if (pos >= b.size() || !std::isdigit(b[pos])) return false;
    out = 0;
    while (pos < b.size() && std::isdigit(b[pos])) {
        out = out * 10 + (b[pos++] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the digit run
        // is.
        if (out > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    return true;
}

}  // namespace

Result<RgbSheet> parse_ppm(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return err("sprite sheet is not a PPM image");
    std::size_t pos = 2;
    std::uint64_t w = 0, h = 0, maxval = 0;
    if (!read_header_number(bytes, pos, w) || !read_header_number(bytes, pos, h) ||
        !read_header_number(bytes, pos, maxval))
        return err("sprite sheet has a malformed PPM header");
    if (maxval != 255) return err("sprite sheet is not 8-bit RGB");
    if (w == 0 || h == 0) return err("sprite sheet is empty");
    // Exactly one white-space byte separates maxval from the pixels. Skipping more would eat pixel
    // bytes that happen to have a white-space value, such as 10 or 32, and shift the picture.
    if (pos >= bytes.size() || !std::isspace(bytes[pos])) return err("sprite sheet has a malformed PPM header");
    ++pos;
    const std::uint64_t need = w * h * 3;
    if (bytes.size() - pos < need) return err("sprite sheet is truncated");
    RgbSheet sheet;
    sheet.width = static_cast<std::uint32_t>(w);
    sheet.height = static_cast<std::uint32_t>(h);
    sheet.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                     bytes.begin() + static_cast<std::ptrdiff_t>(pos + need));
    return sheet;
}

Result<std::vector<std::uint8_t>> encode_sheet_jpeg(const RgbSheet& sheet, int quality) {
    // The encoder gets a bare pointer and works out how far to read from width and height, so the
    // buffer length must agree with both.
    if (sheet.width == 0 || sheet.height == 0 ||
        sheet.rgb.size() != static_cast<std::size_t>(sheet.width) * sheet.height * 3)
        return err("sprite sheet dimensions are invalid");
    // TurboJPEG takes int sizes, and a packed row is width * 3 bytes, which must fit in an int as
    // well.
    if (sheet.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 3) ||
        sheet.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return err("sprite sheet dimensions are invalid");
    std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
    if (!tj) return err(std::string("JPEG encoder could not start: ") + tjGetErrorStr());
    // A null pointer makes TurboJPEG allocate the output buffer itself.
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    // The pitch of 0 stands for rows packed without padding, as RgbSheet holds them.
    const int rc = tjCompress2(tj.get(), sheet.rgb.data(), static_cast<int>(sheet.width), 0,
                               static_cast<int>(sheet.height), TJPF_RGB, &out, &out_size, TJSAMP_420, quality, 0);
    // Takes ownership before the result is checked, so a buffer left by a failed run is freed too.
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(out, tjFree);
    if (rc != 0) return err(std::string("JPEG encoding failed: ") + tjGetErrorStr2(tj.get()));
    // Copied out because the buffer must be released with tjFree, which a vector cannot do.
    return std::vector<std::uint8_t>(out, out + out_size);
}

}  // namespace kestil::video
