// WebP through libwebp: still pictures decode straight into the RGB buffer; animations give their
// first frame through the animation decoder.
#include <cstring>
#include <memory>
#include <string>
#include <webp/decode.h>
#include <webp/demux.h>

#include "media/imaging/decoders.h"

namespace kestil::imaging {
namespace {

// Decodes WebP bytes into RGB rows without padding. The header is parsed first and its animation
// flag picks the path: a still picture is checked against the decoding limit and written by
// libwebp into the result's own buffer, while an animation has its canvas size read through a
// short-lived demuxer and checked, and then its first frame copied out of the animation decoder.
// Errors carry a kind that separates bad data from limits, so running out of memory counts as a
// limit and not as malformed data.
ImageError webp_status_error(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return ImageError(ImageErrorKind::Limits, "WebP: out of memory");
        case VP8_STATUS_UNSUPPORTED_FEATURE: return ImageError(ImageErrorKind::Unsupported, "WebP: unsupported feature");
        case VP8_STATUS_NOT_ENOUGH_DATA: return ImageError(ImageErrorKind::Decoding, "WebP: truncated data");
        default: return ImageError(ImageErrorKind::Decoding, "WebP: malformed data");
    }
}

ImageError too_large(int w, int h) {
    return ImageError(ImageErrorKind::Limits, "WebP picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                                  " exceeds the decoding limit");
}

struct AnimDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

ImageResult<RgbImage> first_animation_frame(std::span<const std::uint8_t> bytes) {
    // A view, not a copy: the demuxer and the decoder both read the caller's bytes while they
    // live.
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    // Fails when the header and the linked library disagree on their interface version, which says
    // nothing about the file, hence not a Decoding error.
    if (!WebPAnimDecoderOptionsInit(&options)) return image_err(ImageErrorKind::Unsupported, "WebP: library mismatch");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    // The canvas size is checked by the demuxer before any frame buffer exists.
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return image_err(ImageErrorKind::Decoding, "WebP: malformed animation");
    const auto w = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
    const auto h = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
    WebPDemuxDelete(demux);
    if (!within_decode_limit(w, h, 4)) return Err<ImageError>{too_large(w, h)};

    std::unique_ptr<WebPAnimDecoder, AnimDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return image_err(ImageErrorKind::Decoding, "WebP: malformed animation");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return image_err(ImageErrorKind::Decoding, "WebP: malformed animation");
    // Will point into a buffer owned by the decoder, so the pixels are copied out before the
    // decoder goes and the pointer is not freed.
    std::uint8_t* rgba = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderHasMoreFrames(decoder.get()) || !WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp)) {
        return image_err(ImageErrorKind::Decoding, "WebP: animation without a readable frame");
    }
    RgbImage image;
    image.width = info.canvas_width;
    image.height = info.canvas_height;
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    image.pixels.resize(pixels * 3);
    // Pixel i moves from byte 4i to byte 3i: pixel 2 goes from bytes 8-10 to bytes 6-8, and its
    // alpha at byte 11 is dropped without blending.
    for (std::uint64_t i = 0; i < pixels; ++i) std::memcpy(&image.pixels[i * 3], rgba + i * 4, 3);
    return image;
}

}  // namespace

ImageResult<RgbImage> decode_webp(std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) return Err<ImageError>{webp_status_error(status)};
    if (features.has_animation) return first_animation_frame(bytes);
    if (!within_decode_limit(features.width, features.height, 4)) {
        return Err<ImageError>{too_large(features.width, features.height)};
    }
    RgbImage image;
    image.width = static_cast<std::uint32_t>(features.width);
    image.height = static_cast<std::uint32_t>(features.height);
    image.pixels.resize(std::uint64_t{image.width} * image.height * 3);
    // The stride is exactly three bytes a pixel, so the buffer sized above holds the whole picture
    // with nothing left over.
    if (!WebPDecodeRGBInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                           static_cast<int>(image.width * 3))) {
        return image_err(ImageErrorKind::Decoding, "WebP: malformed data");
    }
    return image;
}

}  // namespace kestil::imaging
