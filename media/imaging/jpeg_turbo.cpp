// TurboJPEG decoding and encoding. Every handle is owned by a unique_ptr; a failed call reports the
// library's message for that handle.
#include "media/imaging/jpeg_turbo.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <turbojpeg.h>

#include "media/imaging/jpeg_dc_scans.h"
#include "media/imaging/jpeg_markers.h"
#include "media/imaging/jpeg_row_decoder.h"

namespace kestil::imaging {
namespace {

// Turns JPEG bytes into RGB pictures and back through TurboJPEG, with one fresh handle per call
// and no state kept between calls. A decode reads the header, picks the scale, checks the limits,
// and only then allocates; that order keeps a tiny file that declares a huge picture from claiming
// memory. At 1/8 it first tries the DC scans through the row decoder, and otherwise lets TurboJPEG
// decode the whole picture with the handle that read the header. The size, scale and memory
// helpers are shared with the row decoder and encoder, so both ways agree on sizes and errors.
struct HandleDeleter {
    void operator()(void* handle) const {
        if (handle) tjDestroy(handle);
    }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

// The buffer tjCompress2 allocates comes from the library's own allocator, so it has to go back
// through tjFree rather than delete.
struct BufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// A null handle stands for a failed init, where no handle exists to ask and the library's general
// error text is read instead.
ImageError turbo_error(tjhandle handle) {
    const char* text = handle ? tjGetErrorStr2(handle) : tjGetErrorStr2(nullptr);
    return ImageError(ImageErrorKind::TurboJpeg, text ? text : "unknown TurboJPEG error");
}

std::uint64_t scaled(std::uint64_t size, const tjscalingfactor& f) { return jpeg_scaled_side(size, {f.num, f.denom}); }

// Works on the caller's handle, so that a decode can go on with it. `out` is written only on
// success.
Result<void, ImageError> read_header_with(tjhandle handle, std::span<const std::uint8_t> jpeg, JpegHeader& out) {
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsamp, &colorspace) != 0) {
        return Err<ImageError>{turbo_error(handle)};
    }
    // The casts below to unsigned rely on both sides being positive.
    if (width <= 0 || height <= 0) {
        return image_err(ImageErrorKind::Decoding, "JPEG header declares an empty picture");
    }
    out = JpegHeader{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), subsamp, colorspace};
    return {};
}

// Reads every row in one call, then finishes the decoder before handing out the picture: a warning
// behind the last row must still fail the decode. A short read is an error too, so no partly
// filled picture gets out.
ImageResult<RgbImage> decode_rows(JpegRowDecoder& decoder) {
    RgbImage image;
    image.width = decoder.width();
    image.height = decoder.height();
    image.pixels.resize(std::uint64_t{image.width} * image.height * 3);
    auto got = decoder.read(image.pixels.data(), image.height);
    if (!got) return Err<ImageError>{std::move(got).error()};
    if (*got != image.height) return image_err(ImageErrorKind::TurboJpeg, "JPEG decode ended before its last row");
    if (auto done = decoder.finish(); !done) return Err<ImageError>{std::move(done).error()};
    return image;
}

// A progressive picture decoded at 1/8 through its DC scans alone, when its stream allows
// (jpeg_dc_scans.h); nothing when it does not. A stream that must be decoded whole after all holds
// every coefficient of the full-size picture: `memory` is made to cover that first.
std::optional<ImageResult<RgbImage>> decode_dc_only(std::span<const std::uint8_t> jpeg, const JpegHeader& header,
                                                    ScaleFactor f, BudgetShare* memory) {
    // Three outcomes: nothing means the caller decodes the whole picture, while a picture or an
    // error is final. The factor is compared by its parts, so only a literal 1/8 matches.
    // takes_dc_only_road tests the same conditions for callers who reckon memory beforehand; keep
    // the two in step.
    if (f.num != 1 || f.denom != 8) return std::nullopt;
    const auto frame = scan_jpeg_frame(jpeg);
    if (!frame || !dc_only_frame(*frame)) return std::nullopt;
    auto plan = plan_dc_only_decode(jpeg);
    if (!plan) {
        // The last argument is false because the fallback keeps the full coefficients, more than
        // was set aside for the DC-only road.
        if (memory) memory->cover(jpeg_decode_held_bytes(jpeg.size(), *frame, header, f, false));
        return std::nullopt;
    }
    auto decoder = JpegRowDecoder::open_dc_only(jpeg, header, std::move(*plan));
    if (!decoder) return ImageResult<RgbImage>(Err<ImageError>{std::move(decoder).error()});
    return decode_rows(*decoder);
}

}  // namespace

ImageResult<JpegHeader> read_jpeg_header(std::span<const std::uint8_t> jpeg) {
    Handle handle(tjInitDecompress());
    if (!handle) return Err<ImageError>{turbo_error(nullptr)};
    JpegHeader header;
    auto read = read_header_with(handle.get(), jpeg, header);
    if (!read) return Err<ImageError>{std::move(read).error()};
    return header;
}

// Example: 4000 x 3000 with target 1000 gives long sides of 500 at 1/8 and 1000 at 1/4, so 1/4 is
// taken. Factors above 1 take part too, so a target beyond the picture's own size can enlarge it.
ScaleFactor jpeg_scale_for_target(std::uint32_t width, std::uint32_t height, std::uint32_t target) {
    int count = 0;
    const tjscalingfactor* offered = tjGetScalingFactors(&count);
    if (!offered || count <= 0) return {};
    std::vector<tjscalingfactor> factors(offered, offered + count);
    const std::uint64_t longest = std::max(width, height);
    // Rounding up makes small pictures tie: a long side of 1 stays 1 at every factor from 1/8 to
    // 1/1. The stable sort leaves such ties in the library's order, which the choice depends on.
    std::stable_sort(factors.begin(), factors.end(), [&](const tjscalingfactor& a, const tjscalingfactor& b) {
        return scaled(longest, a) < scaled(longest, b);
    });
    for (const auto& f : factors) {
        if (scaled(longest, f) >= target) return {f.num, f.denom};
    }
    return {};
}

ImageResult<RgbImage> decode_jpeg_turbo(std::span<const std::uint8_t> jpeg, std::uint32_t target) {
    return decode_jpeg_turbo(jpeg, target, nullptr);
}

ImageResult<RgbImage> decode_jpeg_turbo(std::span<const std::uint8_t> jpeg, std::uint32_t target, BudgetShare* memory) {
    Handle handle(tjInitDecompress());
    if (!handle) return Err<ImageError>{turbo_error(nullptr)};
    JpegHeader header;
    auto read = read_header_with(handle.get(), jpeg, header);
    if (!read) return Err<ImageError>{std::move(read).error()};

    const ScaleFactor f = jpeg_scale_for_target(header.width, header.height, target);
    if (auto fits = check_jpeg_decode_limits(jpeg, header, f); !fits) return Err<ImageError>{std::move(fits).error()};
    // Tried before the output below is allocated, so the two ways never hold a picture each.
    if (auto dc = decode_dc_only(jpeg, header, f, memory)) return std::move(*dc);
    const std::uint64_t out_w = jpeg_scaled_side(header.width, f);
    const std::uint64_t out_h = jpeg_scaled_side(header.height, f);
    const bool cmyk = is_cmyk_jpeg(header);
    const std::uint64_t channels = cmyk ? 4 : 3;

    RgbImage image;
    image.width = static_cast<std::uint32_t>(out_w);
    image.height = static_cast<std::uint32_t>(out_h);
    // CMYK needs four bytes a pixel while decoding. The pitch of 0 passed below means rows without
    // padding, which this size assumes.
    image.pixels.resize(out_w * out_h * channels);
    // Warnings stop the decode instead of leaving damaged pixels, and the scan limit bounds the
    // time a progressive file can take.
    const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    // TurboJPEG converts CMYK to nothing but CMYK; the inks are turned into RGB here.
    if (tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), image.pixels.data(),
                      static_cast<int>(out_w), 0, static_cast<int>(out_h), cmyk ? TJPF_CMYK : TJPF_RGB, flags) != 0) {
        return Err<ImageError>{turbo_error(handle.get())};
    }
    if (cmyk) {
        cmyk_to_rgb(image.pixels.data(), out_w * out_h, jpeg_has_adobe_marker(jpeg), image.pixels.data());
        // The RGB now fills the first three quarters of the buffer; the rest is leftover ink.
        image.pixels.resize(out_w * out_h * 3);
    }
    return image;
}

// A JPEG frame header stores each side in 16 bits, hence 65535.
Result<void, ImageError> check_jpeg_encode_size(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535) {
        return image_err(ImageErrorKind::Message, "cannot encode a JPEG of " + std::to_string(width) + " x " +
                                                      std::to_string(height) + " pixels");
    }
    return {};
}

ImageResult<std::vector<std::uint8_t>> encode_jpeg(const RgbImage& image, int quality) {
    if (auto size = check_jpeg_encode_size(image.width, image.height); !size) return Err<ImageError>{std::move(size).error()};
    // The library gets a bare pointer and cannot see the buffer's length. A longer buffer is
    // accepted and its tail ignored.
    if (image.pixels.size() < std::uint64_t{image.width} * image.height * 3) {
        return image_err(ImageErrorKind::Message, "pixel buffer is shorter than the picture size");
    }
    Handle handle(tjInitCompress());
    if (!handle) return Err<ImageError>{turbo_error(nullptr)};
    // A null pointer with size 0 asks the library to allocate the output itself.
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    const int rc = tjCompress2(handle.get(), image.pixels.data(), static_cast<int>(image.width),
                               static_cast<int>(image.width * 3), static_cast<int>(image.height), TJPF_RGB,
                               &out, &out_size, TJSAMP_420, std::clamp(quality, 1, 100), 0);
    // Owned before the result is checked, so a buffer left by a failed call is freed as well.
    std::unique_ptr<unsigned char, BufferDeleter> owned(out);
    if (rc != 0) return Err<ImageError>{turbo_error(handle.get())};
    return std::vector<std::uint8_t>(out, out + out_size);
}

bool is_cmyk_jpeg(const JpegHeader& header) { return header.colorspace == TJCS_CMYK || header.colorspace == TJCS_YCCK; }

// Sizes are worked out in 64 bits before anything is narrowed to the library's int. When the frame
// scan finds no header, the coefficient check is passed over.
Result<void, ImageError> check_jpeg_decode_limits(std::span<const std::uint8_t> jpeg, const JpegHeader& header,
                                                  ScaleFactor f) {
    const std::uint64_t out_w = jpeg_scaled_side(header.width, f);
    const std::uint64_t out_h = jpeg_scaled_side(header.height, f);
    const std::uint64_t channels = is_cmyk_jpeg(header) ? 4 : 3;
    if (!within_decode_limit(out_w, out_h, channels) || out_w * channels > INT_MAX) {
        return image_err(ImageErrorKind::Limits, "JPEG picture of " + std::to_string(out_w) + " x " +
                                                     std::to_string(out_h) + " exceeds the decoding limit");
    }
    // A progressive picture keeps all its coefficients in memory; refuse one that cannot fit before
    // the library tries, since a tiny file may declare a huge picture.
    if (const auto frame = scan_jpeg_frame(jpeg); frame && frame->coefficient_bytes > kMaxDecodedBytes) {
        // Names the full size, not the scaled one, because scaling down does not shrink the
        // coefficients.
        return image_err(ImageErrorKind::Limits, "JPEG picture of " + std::to_string(header.width) + " x " +
                                                     std::to_string(header.height) +
                                                     " needs more memory than the decoding limit");
    }
    return {};
}

// A pixel's four inks are read before its three channels are written, and those never reach a
// later pixel's inks, so `rgb` may be `cmyk` itself. The light a channel keeps is
// (1 - ink) * (1 - black); Adobe's inverted inks already are 1 - ink.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint64_t count, bool inverted, std::uint8_t* rgb) {
    for (std::uint64_t i = 0; i < count; ++i) {
        unsigned ink[4] = {cmyk[i * 4], cmyk[i * 4 + 1], cmyk[i * 4 + 2], cmyk[i * 4 + 3]};
        if (!inverted)
            for (unsigned& v : ink) v = 255 - v;
        // Adding 127 rounds to the nearest value: plain inks of 105 and black 155 become 150 and
        // 100, and (15000 + 127) / 255 gives 59, where plain division would give 58.
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = static_cast<std::uint8_t>((ink[c] * ink[3] + 127) / 255);
    }
}

std::uint64_t jpeg_decode_held_bytes(std::uint64_t file_bytes, const JpegFrameInfo& frame, const JpegHeader& header,
                                     ScaleFactor f, bool dc_only_road) {
    // Stays 0 for a picture that is not buffered whole.
    std::uint64_t coefficients = 0;
    if (dc_only_road) coefficients = dc_only_coefficient_bytes(frame);
    else if (frame.buffers_whole_image) coefficients = frame.coefficient_bytes;
    // Counts CMYK output at four bytes a pixel, the buffer's size before it shrinks to RGB.
    const std::uint64_t channels = is_cmyk_jpeg(header) ? 4 : 3;
    return file_bytes + coefficients + jpeg_scaled_side(header.width, f) * jpeg_scaled_side(header.height, f) * channels;
}

bool takes_dc_only_road(const JpegFrameInfo& frame, ScaleFactor f) {
    return f.num == 1 && f.denom == 8 && dc_only_frame(frame);
}

// Adding denom - 1 rounds up: 4001 at 1/8 is (4001 + 7) / 8 = 501. `denom` must not be zero.
std::uint64_t jpeg_scaled_side(std::uint64_t side, ScaleFactor f) {
    return (side * static_cast<std::uint64_t>(f.num) + static_cast<std::uint64_t>(f.denom) - 1) /
           static_cast<std::uint64_t>(f.denom);
}

}  // namespace kestil::imaging
