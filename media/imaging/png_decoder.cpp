// PNG through libpng. libpng reports errors by longjmp, so each step that may fail runs in a small
// function whose frame holds nothing with a destructor; C++ objects live in the caller.
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <string>
#include <vector>

#include "media/imaging/decoders.h"
#include "media/imaging/png_row_decoder.h"
#include "media/imaging/resize.h"
#include "media/imaging/row_resampler.h"

namespace kestil::imaging {
namespace {

// One object serves as both the read and the error context of libpng, which keeps its address. It
// must therefore stay in place for as long as the png struct lives.
struct PngSource {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
    char error[256] = {};
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // pos never exceeds the data size, so the subtraction cannot wrap. png_error does not return,
    // so the copy below runs only when all the bytes are there.
    if (length > src->data.size() - src->pos) png_error(png, "unexpected end of PNG data");
    std::memcpy(out, src->data.data() + src->pos, length);
    src->pos += length;
}

// The message is kept in the source, cut to 255 characters if longer, so that png_failure can read
// it after the jump. libpng requires that this handler not return.
void on_error(png_structp png, png_const_charp message) {
    auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(src->error, sizeof src->error, "%s", message ? message : "PNG error");
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct PngShape {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
    int interlace = PNG_INTERLACE_NONE;
};

// Reads the header and sets the transformations to 8-bit RGB without alpha.
bool read_header(png_structp png, png_infop info, PngShape* shape) {
    // Each helper arms the jump anew, because a target set in a function that has since returned
    // is no longer valid.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_get_IHDR(png, info, &shape->width, &shape->height, &shape->bit_depth, &shape->color_type, &shape->interlace,
                 nullptr, nullptr);
    return true;
}

// Brings palette, grey and 16-bit input to three bytes a pixel. It must follow read_header, which
// fills the shape that the choices depend on.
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
    // Applies the requests above to info. The row size checked next would otherwise still describe
    // the stored layout.
    png_read_update_info(png, info);
    // Callers size their buffers at width * 3, so any other row size is refused here. This failure
    // leaves no libpng message, and png_failure then uses its fallback text.
    return png_get_rowbytes(png, info) == std::size_t{shape->width} * 3;
}

// Takes one pointer per picture row, each with room for width * 3 bytes. For an interlaced
// picture, png_read_image goes over these rows once per pass.
bool read_rows(png_structp png, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

bool read_one_row(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

ImageError png_failure(const PngSource& src, const char* fallback) {
    const std::string text = src.error[0] ? src.error : fallback;
    // libpng gives only text, so the kind is judged from its wording: a message with "memory" or
    // "alloc" becomes Limits, and the rest become Decoding.
    const bool memory = text.find("memory") != std::string::npos || text.find("alloc") != std::string::npos;
    return ImageError(memory ? ImageErrorKind::Limits : ImageErrorKind::Decoding, "PNG: " + text);
}

std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
    return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

}  // namespace

struct PngRowDecoder::State {
    PngSource src;
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngShape shape;

    explicit State(std::span<const std::uint8_t> bytes) : src{bytes} {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Also runs when open() returns early, so info may still be null and is then not passed on.
    // png_destroy_read_struct accepts a null png struct.
    ~State() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

PngRowDecoder::PngRowDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
PngRowDecoder::PngRowDecoder(PngRowDecoder&&) noexcept = default;
PngRowDecoder::~PngRowDecoder() = default;

std::optional<PngHeader> read_png_header(std::span<const std::uint8_t> head) {
    // The signature takes 8 bytes and the chunk length 4, which puts "IHDR" at 12, the width at
    // 16, the height at 20 and the interlace byte at 28. Hence at least 29 bytes are needed. The
    // chunk's checksum is not examined.
    if (head.size() < 29 || png_sig_cmp(head.data(), 0, 8) != 0 || std::memcmp(head.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    return PngHeader{be32(head, 16), be32(head, 20), head[28] != 0};
}

ImageResult<PngRowDecoder> PngRowDecoder::open(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
        return image_err(ImageErrorKind::Unsupported, "not a PNG file");
    }
    // The state is on the heap because libpng is given the address of its src. Moving the decoder
    // moves only the pointer to it.
    auto state = std::make_unique<State>(bytes);
    State& h = *state;
    h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &h.src, on_error, on_warning);
    if (!h.png) return image_err(ImageErrorKind::Limits, "PNG: out of memory");
    h.info = png_create_info_struct(h.png);
    if (!h.info) return image_err(ImageErrorKind::Limits, "PNG: out of memory");
    png_set_read_fn(h.png, &h.src, read_from_memory);

    if (!read_header(h.png, h.info, &h.shape)) return Err<ImageError>{png_failure(h.src, "unreadable header")};
    // The picture as the decoder holds it: channels times 1 or 2 bytes per sample.
    const int channels = png_get_channels(h.png, h.info);
    // Must be computed before set_transforms, which changes the channel count. 16-bit RGBA gives 4
    // * 2 = 8 bytes a pixel; a palette picture gives 1, which the check below raises to the 3
    // bytes of the output.
    const std::uint64_t native = std::uint64_t(channels) * (h.shape.bit_depth == 16 ? 2 : 1);
    // Refuses an oversized picture from its header alone, before a buffer for its pixels is
    // allocated.
    if (!within_decode_limit(h.shape.width, h.shape.height, std::max<std::uint64_t>(native, 3))) {
        return image_err(ImageErrorKind::Limits, "PNG picture of " + std::to_string(h.shape.width) + " x " +
                                                     std::to_string(h.shape.height) + " exceeds the decoding limit");
    }
    if (!set_transforms(h.png, h.info, &h.shape)) return Err<ImageError>{png_failure(h.src, "unsupported layout")};
    return PngRowDecoder(std::move(state));
}

std::uint32_t PngRowDecoder::width() const { return state_->shape.width; }
std::uint32_t PngRowDecoder::height() const { return state_->shape.height; }
bool PngRowDecoder::interlaced() const { return state_->shape.interlace != PNG_INTERLACE_NONE; }

// libpng keeps the position, so rows come strictly from top to bottom and none can be read twice.
// The buffer must hold width() * 3 bytes.
ImageResult<void> PngRowDecoder::read_row(std::uint8_t* out) {
    if (!read_one_row(state_->png, out)) return Err<ImageError>{png_failure(state_->src, "unreadable data")};
    return {};
}

ImageResult<RgbImage> PngRowDecoder::read_all() {
    RgbImage image;
    image.width = width();
    image.height = height();
    image.pixels.resize(std::uint64_t{image.width} * image.height * 3);
    std::vector<png_bytep> rows(image.height);
    // The offset is computed in 64 bits, because the byte position in a large picture can exceed
    // 32.
    for (png_uint_32 y = 0; y < image.height; ++y) rows[y] = image.pixels.data() + std::uint64_t{y} * image.width * 3;
    if (!read_rows(state_->png, rows.data())) return Err<ImageError>{png_failure(state_->src, "unreadable data")};
    return image;
}

std::uint64_t PngRowDecoder::held_bytes(std::uint32_t width) {
    // The previous and the current row at up to 8 bytes a pixel, the inflate window and tables.
    constexpr std::uint64_t kInflate = 64 << 10;
    // A width of 1000 gives 16000 + 65536 = 81536 bytes.
    return std::uint64_t{width} * 8 * 2 + kInflate;
}

ImageResult<RgbImage> decode_png(std::span<const std::uint8_t> bytes) {
    auto decoder = PngRowDecoder::open(bytes);
    if (!decoder) return Err<ImageError>{std::move(decoder).error()};
    return decoder->read_all();
}

ImageResult<RgbImage> decode_png_fitted(std::span<const std::uint8_t> png, std::uint32_t max_side) {
    auto decoder = PngRowDecoder::open(png);
    if (!decoder) return Err<ImageError>{std::move(decoder).error()};
    const Size in{decoder->width(), decoder->height()};
    const Size out = fitted_size(in.width, in.height, max_side);
    // Interlaced rows are complete only after the last pass, and a picture that already fits needs
    // no resampling. Both take the whole-picture path.
    if (decoder->interlaced() || (out.width == in.width && out.height == in.height)) {
        auto whole = decoder->read_all();
        if (!whole) return whole;
        return resize_rgb(std::move(whole).value(), max_side);
    }
    RowResampler resampler(in, out);
    RgbImage fitted{out.width, out.height, std::vector<std::uint8_t>(std::uint64_t{out.width} * out.height * 3)};
    const std::uint64_t stride = std::uint64_t{out.width} * 3, in_stride = std::uint64_t{in.width} * 3;
    std::uint8_t* next = fitted.pixels.data();
    // One band is allocated and refilled throughout, so the memory for source rows does not grow
    // with the picture's height.
    std::vector<std::uint8_t> band(kResampleBand * in_stride);
    for (std::uint32_t y = 0; y < in.height; y += kResampleBand) {
        // The last band may be shorter: with bands of 4 rows, a height of 10 would give 4, 4 and
        // 2.
        const std::uint32_t n = std::min(kResampleBand, in.height - y);
        for (std::uint32_t i = 0; i < n; ++i)
            if (auto read = decoder->read_row(band.data() + i * in_stride); !read) return Err<ImageError>{std::move(read).error()};
        // The resampler calls back for each finished output row, and next moves one stride each
        // time, so fitted fills from the top down. Over the whole loop the rows handed back must
        // come to out.height.
        resampler.push(band.data(), n, [&](const std::uint8_t* done) {
            std::memcpy(next, done, stride);
            next += stride;
        });
    }
    return fitted;
}

}  // namespace kestil::imaging
