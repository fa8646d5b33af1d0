// Decoding and geometry. Straighten and crop run as one step: the rotation computes only
// the pixels the crop keeps, which are the bytes a full rotation followed by the crop gives.
#include "edit/render/decode_and_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "edit/render/decode_for_render.h"
#include "edit/render/kernel_params.h"
#include "media/imaging/resize.h"
#include "media/geometry/crop.h"
#include "media/geometry/straighten.h"
#include "media/kernels/gaussian_blur.h"
#include "media/kernels/unsharp_glow.h"

namespace kestil::edit {
namespace {

using imaging::ImageResult;
using imaging::RgbImage;

// Compared exactly: a stored crop of precisely these four numbers is treated as no crop.
constexpr std::array<double, 4> kWholeCrop{0, 0, 1, 1};

media::PixelRect kept_rect(const RgbImage& image, const Edit& edit) {
    if (edit.crop && *edit.crop != kWholeCrop) return media::crop_rect(image.width, image.height, *edit.crop);
    return media::PixelRect{0, 0, image.width, image.height};
}

// Straighten and crop; returns the zoom s of the straighten (1 without one).
double straighten_and_crop(RgbImage& image, const Edit& edit) {
    // Worked out from the sides before either branch changes them. The same rectangle serves both
    // branches, because straightening is handed it in the coordinates of the unstraightened
    // picture's size.
    const media::PixelRect rect = kept_rect(image, edit);
    const bool whole = rect == media::PixelRect{0, 0, image.width, image.height};
    // This branch crops too, since straighten returns only the pixels of `rect`, so it must return
    // before the copy below would crop a second time.
    if (edit.straighten != 0) {
        const double zoom = media::straighten_zoom(image.width, image.height, edit.straighten);
        image.pixels = media::straighten(image.pixels, image.width, image.height, edit.straighten, rect);
        image.width = rect.width();
        image.height = rect.height();
        return zoom;
    }
    // An untouched picture keeps its buffer without a copy.
    if (!whole) {
        image.pixels = media::copy_rect(image.pixels, image.width, image.height, rect);
        image.width = rect.width();
        image.height = rect.height();
    }
    return 1;
}

void sharpen_and_glow(RgbImage& image, const Edit& edit, double effect_scale) {
    media::PixelBuffer glow_copy;
    // Taken before the sharpening changes the pixels: the glow layer is a blur of the unsharpened
    // picture, blended over the sharpened one. Moving this below the unsharp step would change the
    // output.
    if (edit.glow > 0) glow_copy = media::gaussian_blur(image.pixels, image.width, image.height, glow_sigma(effect_scale));
    if (edit.sharpen > 0) {
        const auto sharpen_copy =
            media::gaussian_blur(image.pixels, image.width, image.height, sharpen_sigma(effect_scale));
        media::unsharp_rows(image.pixels, sharpen_copy, unsharp_amount(edit.sharpen));
    }
    if (edit.glow > 0) media::glow_blend_rows(image.pixels, glow_copy, glow_factor(edit.glow));
}

}  // namespace

// A crop throws pixels away, so the decoder must deliver more than the target for the kept part to
// reach it. With target 2048 and a crop from 0.25 to 0.75 across and 0.25 to 1 down, the extents
// are 0.5 and 0.75, m is 0.5 and the hint is 4096.
std::uint32_t decode_hint(const Edit& edit, std::uint32_t target) {
    if (target == 0) return kFullSizeHint;
    double m = 1;
    if (edit.crop) m = std::min((*edit.crop)[2] - (*edit.crop)[0], (*edit.crop)[3] - (*edit.crop)[1]);
    // Written as a negation so that a NaN extent, which fails every comparison, also becomes 0.01,
    // as do zero and negative ones. The hint thus stays within about a hundred times the target.
    if (!(m >= 0.01)) m = 0.01;
    const double hint = std::ceil(target / m);
    if (!(hint > 0)) return 0;
    // Converting a double beyond the range of the integer type is undefined, so the limit is
    // tested before the cast.
    return hint >= 4294967295.0 ? kFullSizeHint : static_cast<std::uint32_t>(hint);
}

ImageResult<GeometryResult> apply_geometry(RgbImage image, const Edit& edit, std::uint32_t target) {
    // Read before the crop and the shrink change the sides, because the effect scale refers to the
    // whole photo.
    const std::uint32_t longest = std::max(image.width, image.height);
    // Repairs run on the whole, unstraightened picture, so their positions are relative to it and
    // do not move when the crop or the angle changes.
    for (const RedEye& item : edit.redeye) media::remove_red_eye(image.pixels, image.width, image.height, red_eye_params(item));
    for (const Retouch& item : edit.retouch) media::retouch_spot(image.pixels, image.width, image.height, retouch_params(item));
    const double zoom = straighten_and_crop(image, edit);
    // The width after the crop but before the shrink; the resize below consumes the image, so it
    // has to be kept here.
    const std::uint32_t width_before = image.width;
    if (target != 0 && target < std::max(image.width, image.height)) {
        auto resized = imaging::resize_rgb(std::move(image), target);
        if (!resized) return Err<imaging::ImageError>{std::move(resized).error()};
        image = std::move(resized).value();
    }
    // image.width / width_before is the shrink factor. A 6000 x 4000 photo cropped to 3000 x 2000
    // without straightening and shrunk to 1500 gives 6000 * 1 * 1500 / 3000 = 3000, the long side
    // the whole photo would have at this output size. The double `zoom` keeps the division from
    // truncating.
    const double effect_scale = longest * zoom * image.width / width_before;
    sharpen_and_glow(image, edit, effect_scale);
    return GeometryResult{std::move(image), effect_scale};
}

// The hint only steers the decoder, which may return a larger picture, so apply_geometry still
// gets the real target and does the final shrink.
ImageResult<GeometryResult> decode_and_geometry(std::string_view path, const Edit& edit, std::uint32_t target) {
    auto decoded = decode_for_render(path, decode_hint(edit, target));
    if (!decoded) return Err<imaging::ImageError>{std::move(decoded).error()};
    return apply_geometry(std::move(decoded).value(), edit, target);
}

}  // namespace kestil::edit
