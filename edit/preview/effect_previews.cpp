/*
 * Renders one photo under several candidate edits and turns the pictures into JPEGs and then into
 * JSON text. The photo's path is looked up by its id, the shared base picture is prepared once,
 * and each candidate is applied to a copy of it. Results stay in candidate order throughout, so a
 * position in the reply identifies its candidate.
 */
#include "edit/preview/effect_previews.h"

#include "common/i18n.h"
#include "edit/render/decode_and_geometry.h"
#include "edit/render/render_edit.h"
#include "library/store/media/media_files.h"
#include "media/imaging/jpeg_turbo.h"

namespace kestil::edit {

imaging::ImageResult<std::vector<imaging::RgbImage>> effect_previews_render(std::string_view path,
                                                                          const std::vector<Edit>& candidates,
                                                                          std::uint32_t size) {
    std::vector<imaging::RgbImage> out;
    // Must precede the call to front(), which is undefined on an empty vector.
    if (candidates.empty()) return out;
    auto base = decode_and_geometry(path, candidates.front(), size);
    if (!base) return Err<imaging::ImageError>{std::move(base).error()};
    out.reserve(candidates.size());
    for (const Edit& candidate : candidates) {
        // The tone and focus step changes the picture in place, so each candidate needs its own
        // copy; otherwise effects would pile up from one candidate to the next.
        imaging::RgbImage image = base->image;
        apply_tone_and_focus(image, candidate, base->effect_scale);
        out.push_back(std::move(image));
    }
    return out;
}

Result<std::vector<std::vector<std::uint8_t>>> render_effect_previews(const DataPaths& paths,
                                                                     std::int64_t media_id,
                                                                     const std::vector<Edit>& candidates,
                                                                     std::uint32_t size) {
    auto path = store::media::media_file_path(paths, media_id);
    if (!path) return err(std::move(path).error());
    // Two levels are checked: the outer result holds a lookup failure, and the empty optional
    // inside it means that no photo was found.
    if (!*path) return err(i18n::tr("indexer.photo_missing"));
    auto images = effect_previews_render(**path, candidates, size);
    if (!images) return err(images.error().text());
    std::vector<std::vector<std::uint8_t>> jpegs;
    jpegs.reserve(images->size());
    for (const auto& image : *images) {
        auto jpeg = imaging::encode_jpeg(image, kEffectPreviewQuality);
        if (!jpeg) return err(jpeg.error().text());
        jpegs.push_back(std::move(jpeg).value());
    }
    return jpegs;
}

std::string effect_previews_json(const std::vector<std::vector<std::uint8_t>>& jpegs) {
    std::string out = "[";
    for (std::size_t i = 0; i < jpegs.size(); ++i) {
        if (i > 0) out += ',';
        out += '[';
        for (std::size_t j = 0; j < jpegs[i].size(); ++j) {
            if (j > 0) out += ',';
            // The byte is promoted to int, so it prints as a number: bytes 255 and 216 give
            // [[255,216]].
            out += std::to_string(jpegs[i][j]);
        }
        out += ']';
    }
    out += ']';
    return out;
}

}  // namespace kestil::edit
