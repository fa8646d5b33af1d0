// Face alignment: the similarity (rotation, uniform scale, shift; no mirroring) that maps a face's
// five landmarks onto a fixed 112 x 112 template by least squares, and the face sampled through it.
// All arithmetic in 32-bit floats.
#pragma once

#include <array>
#include <vector>

#include "analysis/faces/face_error.h"
#include "media/imaging/rgb_image.h"

namespace kestil::faces {

inline constexpr int kAlignedSide = 112;

struct TemplatePoint {
    double x, y;
};
inline constexpr std::array<TemplatePoint, 5> kAlignmentTemplate = {{
    {38.2946, 51.6963},
    {73.5318, 51.5014},
    {56.0252, 71.7366},
    {41.5493, 92.3655},
    {70.7299, 92.2041},
}};
inline constexpr float kTemplateMeanX = 56.02616f;
inline constexpr float kTemplateMeanY = 71.90078f;

// Image-to-template map: xt = a * xs - b * ys, yt = b * xs + a * ys, with (xs, ys) the landmark
// offsets from their mean (mx, my) and (xt, yt) the template offsets from its mean; d = a^2 + b^2.
struct Similarity {
    float a = 0, b = 0, mx = 0, my = 0, d = 0;
};

// face.alignment_failed when the landmarks have no spread or the map degenerates.
FaceResult<Similarity> estimate_similarity(const std::array<float, 10>& landmarks);

// The aligned face tensor [1, 3, 112, 112]: red, green, blue planes of unrounded bilinear samples on
// the 0..255 scale; points outside the picture are black.
std::vector<float> sample_aligned_face(const imaging::RgbImage& image, const Similarity& map);

}  // namespace kestil::faces
