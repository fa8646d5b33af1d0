// PNG through libpng. libpng reports errors by longjmp, so each step that may fail runs in a small
// function whose frame holds nothing with a destructor; C++ objects live in the caller.
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <string>
#include <vector>

#include "media/imaging/decoders.h"

namespace kestil::imaging {
namespace {

struct PngSource {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
    char error[256] = {};
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > src->data.size() - src->pos) png_error(png, "unexpected end of PNG data");
    std::memcpy(out, src->data.data() + src->pos, length);
    src->pos += length;
}

void on_error(png_structp png, png_const_charp message) {
    auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(src->error, sizeof src->error, "%s", message ? message : "PNG error");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct PngHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngHandles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

struct PngShape {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
};

// Reads the header and sets the transformations to 8-bit RGB without alpha.
bool read_header(png_structp png, png_infop info, PngShape* shape) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_get_IHDR(png, info, &shape->width, &shape->height, &shape->bit_depth, &shape->color_type, nullptr,
                 nullptr, nullptr);
    return true;
}

bool set_transforms(png_structp png, png_infop info, const PngShape* shape) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (shape->color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (shape->color_type == PNG_COLOR_TYPE_GRAY && shape->bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (shape->bit_depth == 16) png_set_scale_16(png);
    if (shape->color_type == PNG_COLOR_TYPE_GRAY || shape->color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == std::size_t{shape->width} * 3;
}

bool read_rows(png_structp png, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

ImageError png_failure(const PngSource& src, const char* fallback) {
    const std::string text = src.error[0] ? src.error : fallback;
    const bool memory = text.find("memory") != std::string::npos || text.find("alloc") != std::string::npos;
    return ImageError(memory ? ImageErrorKind::Limits : ImageErrorKind::Decoding, "PNG: " + text);
}

}  // namespace

ImageResult<RgbImage> decode_png(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
        return image_err(ImageErrorKind::Unsupported, "not a PNG file");
    }
    PngSource src{bytes};
    PngHandles h;
    h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, on_error, on_warning);
    if (!h.png) return image_err(ImageErrorKind::Limits, "PNG: out of memory");
    h.info = png_create_info_struct(h.png);
    if (!h.info) return image_err(ImageErrorKind::Limits, "PNG: out of memory");
    png_set_read_fn(h.png, &src, read_from_memory);

    PngShape shape;
    if (!read_header(h.png, h.info, &shape)) return Err<ImageError>{png_failure(src, "unreadable header")};
    // The picture as the decoder holds it: channels times 1 or 2 bytes per sample.
    const int channels = png_get_channels(h.png, h.info);
    const std::uint64_t native = std::uint64_t(channels) * (shape.bit_depth == 16 ? 2 : 1);
    if (!within_decode_limit(shape.width, shape.height, std::max<std::uint64_t>(native, 3))) {
        return image_err(ImageErrorKind::Limits, "PNG picture of " + std::to_string(shape.width) + " x " +
                                                     std::to_string(shape.height) + " exceeds the decoding limit");
    }
    if (!set_transforms(h.png, h.info, &shape)) return Err<ImageError>{png_failure(src, "unsupported layout")};

    RgbImage image;
    image.width = shape.width;
    image.height = shape.height;
    image.pixels.resize(std::uint64_t{shape.width} * shape.height * 3);
    std::vector<png_bytep> rows(shape.height);
    for (png_uint_32 y = 0; y < shape.height; ++y) rows[y] = image.pixels.data() + std::uint64_t{y} * shape.width * 3;
    if (!read_rows(h.png, rows.data())) return Err<ImageError>{png_failure(src, "unreadable data")};
    return image;
}

}  // namespace kestil::imaging
