// Face embedding: the recognizer run on the aligned face and its output brought to unit length.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "analysis/faces/face_error.h"
#include "analysis/faces/face_network.h"
#include "media/imaging/rgb_image.h"

namespace kestil::faces {

// face.embedding_normalization_failed for an empty output, a value that is not finite or a norm not
// above 1.1920929e-07; nothing (the face is left out) when a quotient is not finite.
FaceResult<std::optional<std::vector<float>>> normalize_embedding(std::span<const float> values);

// Aligns the face of `landmarks` (pixels of `image`, the upright analysis image), runs the recognizer
// on it (its first declared input, its first declared output) and normalises the result. Errors of
// alignment, of the run and of normalisation fail the photo; nothing means the face is left out.
FaceResult<std::optional<std::vector<float>>> embed_face(FaceNetwork& recognizer, const imaging::RgbImage& image,
                                                         const std::array<float, 10>& landmarks);

}  // namespace kestil::faces
