// The whole render.
#include "edit/render/render_edit.h"

#include "edit/render/decode_and_geometry.h"
#include "edit/render/decode_for_render.h"
#include "edit/render/kernel_params.h"
#include "edit/tone/apply_tone.h"
#include "media/geometry/crop.h"
#include "media/kernels/focus.h"
#include "media/kernels/parallel_rows.h"

namespace kestil::edit {

void apply_tone_parallel(const Edit& edit, std::span<std::uint8_t> pixels) {
    // Prepared once and then shared by all the chunks. With nothing to prepare, the pixels stay as
    // they are.
    const auto pass = TonePass::prepare(edit);
    if (!pass) return;
    constexpr std::size_t kPixelsPerChunk = 16384;
    // Counted in pixels and multiplied by 3 only when slicing, so no chunk boundary splits a
    // pixel. One or two odd bytes at the end of the buffer would be left alone.
    const std::size_t whole = pixels.size() / 3;
    media::parallel_chunks(whole, kPixelsPerChunk, [&](std::size_t begin, std::size_t end) {
        pass->apply(pixels.subspan(begin * 3, (end - begin) * 3));
    });
}

// A focus counts by being present, whatever its amount, while sharpen and glow count only above 0.
bool renders_by_rows(const Edit& edit) {
    // The same tests the steps make before they touch the picture.
    return edit.redeye.empty() && edit.retouch.empty() && edit.straighten == 0 && !(edit.sharpen > 0) &&
           !(edit.glow > 0) && !edit.focus;
}

// Walks through the render's steps on sizes alone and keeps the largest sum. Its conditions mirror
// those of the real steps, so a change to one of them has to be made here too.
RenderCost render_cost(std::string_view path, const Edit& edit, std::uint32_t target) {
    const DecodeCost decode = decode_cost(path, decode_hint(edit, target));
    const imaging::Size upright = decode.decoded;
    auto bytes = [](imaging::Size s) { return std::uint64_t{s.width} * s.height * 3; };
    static constexpr Crop kWhole{0, 0, 1, 1};
    const bool crops = edit.crop && *edit.crop != kWhole;
    const media::PixelRect kept = crops ? media::crop_rect(upright.width, upright.height, *edit.crop)
                                        : media::PixelRect{0, 0, upright.width, upright.height};
    const imaging::Size window{kept.width(), kept.height()};
    std::uint64_t peak = decode.peak;
    // Straightening without a crop also writes a new picture; the window is then as large as the
    // source, so this counts twice its bytes.
    if (crops || edit.straighten != 0) peak = std::max(peak, bytes(upright) + bytes(window));
    imaging::Size rendered = window;
    if (target != 0 && target < std::max(window.width, window.height)) {
        rendered = imaging::fitted_size(window.width, window.height, target);
        // The shrink's intermediate has the new width but still the old height. Taking 6000 x 4000
        // down to 3000 x 2000 counts 72 MB for the window, 36 MB for this and 18 MB for the
        // result, 126 MB together.
        const std::uint64_t across = std::uint64_t{rendered.width} * window.height * 3;
        peak = std::max(peak, bytes(window) + across + bytes(rendered));
    }
    // Each comparison adds 0 or 1, so an edit with all three effects counts four pictures: the
    // rendered one and three copies.
    const int copies = (edit.glow > 0) + (edit.sharpen > 0) + (edit.focus ? 1 : 0);
    peak = std::max(peak, bytes(rendered) * (1 + copies));
    return {peak, rendered};
}

// Focus works on toned pixels, so the order matters. `effect_scale` must come from the geometry
// that produced this picture.
void apply_tone_and_focus(imaging::RgbImage& image, const Edit& edit, double effect_scale) {
    apply_tone_parallel(edit, image.pixels);
    if (edit.focus) media::apply_focus(image.pixels, image.width, image.height, focus_params(*edit.focus), effect_scale);
}

imaging::ImageResult<imaging::RgbImage> render_edit(std::string_view path, const Edit& edit, std::uint32_t target) {
    auto geometry = decode_and_geometry(path, edit, target);
    if (!geometry) return Err<imaging::ImageError>{std::move(geometry).error()};
    apply_tone_and_focus(geometry->image, edit, geometry->effect_scale);
    return std::move(geometry->image);
}

}  // namespace kestil::edit
