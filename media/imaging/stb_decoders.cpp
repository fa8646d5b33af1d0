// BMP, TGA and Photoshop documents through stb_image. The format-specific entry points are called
// directly, so a TGA is read only when the caller asked for TGA (TGA has no signature, and stb's
// generic guesser would take almost anything for one).
#include <cstring>
#include <string>

#include "common/i18n.h"
#include "media/imaging/decoders.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_PSD
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wtype-limits"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace kestil::imaging {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Decodes BMP, TGA and PSD bytes held in memory into tight RGB pictures. BMP and TGA share
// decode_rgb, which reads the size first and then decodes to three channels; PSD has its own path
// because it checks more header fields and blends transparency onto white. After stb succeeds, a
// check per format compares the file's length with what its header promises. StbPixels owns the
// buffer stb returns and frees it on every way out, including when it is null.
struct StbPixels {
    stbi_uc* data = nullptr;
    ~StbPixels() { stbi_image_free(data); }
};

// Must run straight after the failing stb call, since stb keeps just its latest reason. The kind
// is judged from the text: "outofmem" becomes Limits, and "not BMP", which starts with "not ",
// becomes Unsupported with the message "BMP: not BMP".
ImageError stb_error(const char* format) {
    const char* reason = stbi_failure_reason();
    const std::string text = reason ? reason : "unknown error";
    ImageErrorKind kind = ImageErrorKind::Decoding;
    if (text == "outofmem" || text == "too large") kind = ImageErrorKind::Limits;
    if (text.find("not ") == 0 || text.find("unsupported") != std::string::npos) kind = ImageErrorKind::Unsupported;
    return ImageError(kind, std::string(format) + ": " + text);
}

using InfoFn = int (*)(stbi__context*, int*, int*, int*);
using LoadFn = void* (*)(stbi__context*, int*, int*, int*, int, stbi__result_info*);

// Size check from the header, then a 3-channel decode (alpha dropped).
ImageResult<RgbImage> decode_rgb(Bytes bytes, const char* format, InfoFn info, LoadFn load) {
    // stb takes the length as an int, so the cast below needs this bound.
    if (bytes.size() > 0x7fffffff) return image_err(ImageErrorKind::Limits, std::string(format) + ": file too large");
    const int length = static_cast<int>(bytes.size());
    stbi__context ctx;
    int w = 0, h = 0, comp = 0;
    stbi__start_mem(&ctx, bytes.data(), length);
    if (!info(&ctx, &w, &h, &comp)) return Err<ImageError>{stb_error(format)};
    // Counted at 4 bytes a pixel although 3 are kept, which allows 134,217,728 pixels: 16384 x
    // 8192 just passes.
    if (!within_decode_limit(w, h, 4)) {
        return image_err(ImageErrorKind::Limits, std::string(format) + " picture of " + std::to_string(w) + " x " +
                                                     std::to_string(h) + " exceeds the decoding limit");
    }
    // Reading the header moved the context forward, so it is set back to the first byte before the
    // full decode.
    stbi__start_mem(&ctx, bytes.data(), length);
    stbi__result_info ri{};
    // The loader is called directly, without stb's general entry point that would preset this
    // field, so the default depth is set here.
    ri.bits_per_channel = 8;
    StbPixels pixels;
    // The 3 asks for RGB output whatever the file stores; `comp` receives the file's own channel
    // count and does not describe this buffer.
    pixels.data = static_cast<stbi_uc*>(load(&ctx, &w, &h, &comp, 3, &ri));
    if (!pixels.data) return Err<ImageError>{stb_error(format)};
    if (w <= 0 || h <= 0 || ri.bits_per_channel != 8) return image_err(ImageErrorKind::Unsupported, std::string(format) + ": unsupported layout");
    RgbImage image;
    image.width = static_cast<std::uint32_t>(w);
    image.height = static_cast<std::uint32_t>(h);
    image.pixels.assign(pixels.data, pixels.data + std::uint64_t(w) * h * 3);
    return image;
}

// None of these readers checks bounds, so callers must first make sure the bytes are there. Bytes
// are widened before the shift because a high byte shifted by 24 would not fit a signed int. Bytes
// 00 00 01 2C give 300.
std::uint32_t be32(Bytes d, std::size_t o) {
    return (std::uint32_t{d[o]} << 24) | (std::uint32_t{d[o + 1]} << 16) | (std::uint32_t{d[o + 2]} << 8) | d[o + 3];
}
std::uint16_t be16(Bytes d, std::size_t o) { return static_cast<std::uint16_t>((d[o] << 8) | d[o + 1]); }

// The same number with the low byte first, as BMP and TGA store it: 2C 01 00 00 gives 300.
std::uint32_t le32(Bytes d, std::size_t o) {
    return d[o] | (std::uint32_t{d[o + 1]} << 8) | (std::uint32_t{d[o + 2]} << 16) | (std::uint32_t{d[o + 3]} << 24);
}
std::uint16_t le16(Bytes d, std::size_t o) { return static_cast<std::uint16_t>(d[o] | (d[o + 1] << 8)); }

constexpr std::uint64_t kCheckedSide = 1u << 24;  // larger pictures fail the size limit anyway

ImageError truncated(const char* format) {
    return ImageError(ImageErrorKind::Decoding, std::string(format) + ": truncated pixel data");
}

// stb reads past the end of its data as zeros, so an uncompressed picture is checked to be all there.
bool bmp_complete(Bytes d) {
    if (d.size() < 26) return true;  // stb rejects the header itself
    // The header's own length tells the layouts apart: 12 is the old form with 16-bit sides, and
    // longer ones have 32-bit signed sides.
    const std::uint32_t header = le32(d, 14);
    std::uint64_t w = 0, h = 0, bpp = 0, compression = 0;
    if (header == 12) {
        w = le16(d, 18);
        h = le16(d, 20);
        bpp = le16(d, 24);
    } else if (d.size() >= 34) {
        const auto sw = static_cast<std::int32_t>(le32(d, 18));
        const auto sh = static_cast<std::int32_t>(le32(d, 22));
        // A sign on a side does not change how many bytes are needed, so the magnitude is taken.
        // It is computed in 64 bits because the lowest 32-bit value has no positive counterpart in
        // 32 bits.
        w = sw < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(sw)) : static_cast<std::uint64_t>(sw);
        h = sh < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(sh)) : static_cast<std::uint64_t>(sh);
        bpp = le16(d, 28);
        compression = le32(d, 30);
    } else {
        return true;
    }
    // These bounds also keep the arithmetic below from overflowing: a stride is at most 2^27
    // bytes, and times 2^24 rows that is 2^51.
    if (w > kCheckedSide || h > kCheckedSide || bpp > 64) return true;
    if (compression != 0 && compression != 3 && compression != 6) return true;  // RLE and the rest: stb decides
    // Rows are padded to a multiple of 4 bytes. Five pixels of 24 bits are 120 bits, and (120 +
    // 31) / 32 * 4 gives 16 bytes. Ten such rows starting at offset 54 need a file of at least 214
    // bytes.
    const std::uint64_t stride = (w * bpp + 31) / 32 * 4;
    return d.size() >= std::uint64_t{le32(d, 10)} + stride * h;
}

bool tga_complete(Bytes d) {
    if (d.size() < 18) return true;
    const std::uint8_t type = d[2];
    if (type != 1 && type != 2 && type != 3) return true;  // run-length coded: stb decides
    // Entry sizes are rounded up to whole bytes, so a 15-bit entry takes 2. The map counts only
    // when the flag in byte 1 is set.
    const std::uint64_t colormap = d[1] ? std::uint64_t{le16(d, 5)} * ((d[7] + 7u) / 8) : 0;
    const std::uint64_t pixels = std::uint64_t{le16(d, 12)} * le16(d, 14) * ((d[16] + 7u) / 8);
    // The pixels follow the 18-byte header, an identification field of d[0] bytes and the colour
    // map. A plain 100 x 50 picture of 24 bits needs 18 + 15000 bytes.
    return d.size() >= 18 + std::uint64_t{d[0]} + colormap + pixels;
}

// The merged picture of a Photoshop document: raw planes, or run-length rows whose byte counts are
// listed in front of them; either must lie wholly inside the file.
bool psd_complete(Bytes d) {
    // The fixed header is 26 bytes, and each section after it is a 4-byte length followed by that
    // much data. The position is 64-bit, so three large lengths cannot wrap it back into the file.
    std::uint64_t pos = 26;
    for (int section = 0; section < 3; ++section) {  // colour mode data, image resources, layers
        if (pos + 4 > d.size()) return false;
        pos += 4 + std::uint64_t{be32(d, static_cast<std::size_t>(pos))};
    }
    if (pos + 2 > d.size()) return false;
    const std::uint16_t compression = be16(d, static_cast<std::size_t>(pos));
    pos += 2;
    const std::uint64_t channels = be16(d, 12), height = be32(d, 14), width = be32(d, 18);
    const std::uint64_t remaining = d.size() - pos;
    // One byte per sample, which holds because decode_psd has already turned away depths other
    // than 8.
    if (compression == 0) return remaining >= channels * width * height;
    if (compression != 1) return true;  // stb refuses it
    const std::uint64_t rows = channels * height;
    // The table of row lengths has to be present before the loop reads it; 3 channels of 1000 rows
    // take 6000 bytes. This also keeps the subtraction in the last line from wrapping.
    if (remaining < rows * 2) return false;
    std::uint64_t packed = 0;
    for (std::uint64_t i = 0; i < rows; ++i) packed += be16(d, static_cast<std::size_t>(pos + i * 2));
    return remaining - rows * 2 >= packed;
}

ImageError psd_message(std::string_view key) { return ImageError(ImageErrorKind::Message, i18n::tr(key)); }

}  // namespace

ImageResult<RgbImage> decode_bmp(Bytes bytes) {
    auto image = decode_rgb(bytes, "BMP", stbi__bmp_info, stbi__bmp_load);
    // Checked after a successful decode, so a malformed header is reported with stb's reason, and
    // bmp_complete may answer true for layouts it does not measure.
    if (image && !bmp_complete(bytes)) return Err<ImageError>{truncated("BMP")};
    return image;
}

ImageResult<RgbImage> decode_tga(Bytes bytes) {
    auto image = decode_rgb(bytes, "TGA", stbi__tga_info, stbi__tga_load);
    if (image && !tga_complete(bytes)) return Err<ImageError>{truncated("TGA")};
    return image;
}

ImageResult<RgbImage> decode_psd(Bytes bytes) {
    // The length test comes first because this and the later checks read fixed offsets up to byte
    // 25.
    if (bytes.size() < 26 || std::memcmp(bytes.data(), "8BPS", 4) != 0 || be16(bytes, 4) != 1) {
        return Err<ImageError>{psd_message("thumb.psd_invalid_header")};
    }
    const std::uint32_t height = be32(bytes, 14);
    const std::uint32_t width = be32(bytes, 18);
    // The product is taken in 64 bits. 10000 x 10000 is exactly the limit and passes; the
    // four-channel buffer is then 400,000,000 bytes.
    if (width == 0 || height == 0 || std::uint64_t{width} * height > 100'000'000) {
        return Err<ImageError>{psd_message("thumb.psd_size_unsupported")};
    }
    if (be16(bytes, 24) != 3 || be16(bytes, 22) != 8) return Err<ImageError>{psd_message("thumb.psd_rgb_unsupported")};
    if (bytes.size() > 0x7fffffff) return image_err(ImageErrorKind::Limits, "PSD: file too large");

    // stb reports a malformed document as an error value, never by aborting.
    stbi__context ctx;
    stbi__start_mem(&ctx, bytes.data(), static_cast<int>(bytes.size()));
    stbi__result_info ri{};
    ri.bits_per_channel = 8;
    int w = 0, h = 0, comp = 0;
    StbPixels rgba;
    // Four channels are requested so that alpha is available for the blend below; a document
    // without it comes back fully opaque.
    rgba.data = static_cast<stbi_uc*>(stbi__psd_load(&ctx, &w, &h, &comp, 4, &ri, 8));
    if (!rgba.data) return Err<ImageError>{stb_error("PSD")};
    if (!psd_complete(bytes)) return Err<ImageError>{truncated("PSD")};
    // The loop below runs over the header's size while the buffer has stb's size, so the two must
    // agree or it would index outside the buffer.
    if (w < 0 || h < 0 || static_cast<std::uint32_t>(w) != width || static_cast<std::uint32_t>(h) != height) {
        return Err<ImageError>{psd_message("thumb.psd_dimensions_mismatch")};
    }
    if (ri.bits_per_channel != 8) return Err<ImageError>{psd_message("thumb.psd_invalid_merged_image")};

    const std::uint64_t count = std::uint64_t{width} * height;
    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(count * 3);
    for (std::uint64_t i = 0; i < count; ++i) {
        const unsigned a = rgba.data[i * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            // Blends onto white, with 127 added so that the division rounds to the nearest value.
            // Colour 100 at alpha 128 gives (12800 + 32385 + 127) / 255 = 177. Alpha 255 leaves
            // the colour as it was, and alpha 0 gives 255.
            image.pixels[i * 3 + c] = static_cast<std::uint8_t>((rgba.data[i * 4 + c] * a + 255 * (255 - a) + 127) / 255);
        }
    }
    return image;
}

}  // namespace kestil::imaging
