// Small previews of one photo under several candidate edits (the page's effect picker). The photo
// is decoded and laid out once with the first candidate's geometry (and its red-eye, retouch, glow
// and sharpen); only tone, colour and focus are applied per candidate, on a copy of that picture.
// Candidates are used as sent, without normalisation. All or nothing: one failure fails the call.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "edit/model/edit.h"
#include "library/db.h"
#include "media/imaging/image_error.h"
#include "media/imaging/rgb_image.h"

namespace kestil::edit {

inline constexpr std::uint32_t kEffectPreviewSide = 128;
inline constexpr int kEffectPreviewQuality = 80;

// One picture per candidate, in order, each the size of the laid-out photo (at most `size` long).
// No candidates: nothing, and the photo is not opened.
imaging::ImageResult<std::vector<imaging::RgbImage>> effect_previews_render(std::string_view path,
                                                                          const std::vector<Edit>& candidates,
                                                                          std::uint32_t size);

// The photo of `media_id` (translated `indexer.photo_missing` without a row), its previews encoded
// as JPEGs in candidate order.
Result<std::vector<std::vector<std::uint8_t>>> render_effect_previews(const DataPaths& paths,
                                                                     std::int64_t media_id,
                                                                     const std::vector<Edit>& candidates,
                                                                     std::uint32_t size);

// [[255,216,…],…]: each JPEG as an array of its byte values.
std::string effect_previews_json(const std::vector<std::vector<std::uint8_t>>& jpegs);

}  // namespace kestil::edit
