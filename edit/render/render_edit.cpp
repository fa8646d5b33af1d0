// The whole render.
#include "edit/render/render_edit.h"

#include "edit/render/decode_and_geometry.h"
#include "edit/render/kernel_params.h"
#include "edit/tone/apply_tone.h"
#include "media/kernels/focus.h"
#include "media/kernels/parallel_rows.h"

namespace kestil::edit {

void apply_tone_parallel(const Edit& edit, std::span<std::uint8_t> pixels) {
    const auto pass = TonePass::prepare(edit);
    if (!pass) return;
    constexpr std::size_t kPixelsPerChunk = 16384;
    const std::size_t whole = pixels.size() / 3;
    media::parallel_chunks(whole, kPixelsPerChunk, [&](std::size_t begin, std::size_t end) {
        pass->apply(pixels.subspan(begin * 3, (end - begin) * 3));
    });
}

bool renders_by_rows(const Edit& edit) {
    // The same tests the steps make before they touch the picture.
    return edit.redeye.empty() && edit.retouch.empty() && edit.straighten == 0 && !(edit.sharpen > 0) &&
           !(edit.glow > 0) && !edit.focus;
}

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
