// Thumbnail making: resize first, so the orientation turn and the colour mean work on few pixels.
#include "media/imaging/thumbnail_jpeg.h"

#include "media/imaging/decode_image.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/orientation.h"
#include "media/imaging/resize.h"

namespace kestil::imaging {

// Turns a decoded RGB picture into the thumbnail's JPEG, size and mean colour. The mean and the
// encoder read the same shrunken and turned pixels, and a failed resize or encode goes back to the
// caller as its own error.
std::uint32_t mean_color(const RgbImage& image) {
    const std::uint64_t count = image.pixels.size() / 3;
    // An empty picture divides by 1 instead of 0 and comes out black, 0x000000.
    const std::uint64_t n = count == 0 ? 1 : count;
    std::uint64_t sum[3] = {0, 0, 0};
    for (std::uint64_t i = 0; i < count; ++i) {
        sum[0] += image.pixels[i * 3];
        sum[1] += image.pixels[i * 3 + 1];
        sum[2] += image.pixels[i * 3 + 2];
    }
    return static_cast<std::uint32_t>((sum[0] / n) << 16 | (sum[1] / n) << 8 | (sum[2] / n));
}

ImageResult<ThumbnailImage> make_thumbnail_jpeg(RgbImage image, std::uint16_t orientation) {
    auto resized = resize_rgb(std::move(image), kThumbnailSide);
    if (!resized) return Err<ImageError>{std::move(resized).error()};
    const RgbImage upright = apply_exif_orientation(std::move(resized).value(), orientation);
    ThumbnailImage thumb;
    thumb.color = mean_color(upright);
    // Read after the turn, since EXIF orientations 5 to 8 swap the sides: 256 x 192 becomes 192 x
    // 256.
    thumb.width = upright.width;
    thumb.height = upright.height;
    auto jpeg = encode_jpeg(upright, kThumbnailQuality);
    if (!jpeg) return Err<ImageError>{std::move(jpeg).error()};
    thumb.jpeg = std::move(jpeg).value();
    return thumb;
}

}  // namespace kestil::imaging
