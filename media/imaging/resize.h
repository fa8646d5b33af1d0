// Resampling pictures by separable convolution whose kernel widens with the scale when shrinking, with
// normalised weights: fitting the longer side within a limit (never enlarging) with the triangle
// (bilinear) filter, or to an exact size with a chosen filter.
#pragma once

#include <cstdint>

#include "media/imaging/image_error.h"
#include "media/imaging/rgb_image.h"

namespace kestil::imaging {

// The size resize_rgb produces: each side times max_side / longer side, rounded half away from zero,
// at least 1; the picture's own size when it already fits.
struct Size {
    std::uint32_t width;
    std::uint32_t height;
};
Size fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// Each side times long_side / longer side (in double precision), rounded half away from zero, clamped
// to 32 bits and raised to at least 1; enlarges as well as shrinks.
Size scaled_size(std::uint32_t width, std::uint32_t height, std::uint32_t long_side);

// A filter: its weight at a distance (in source pixels at scale 1) and the distance from which the
// weight is 0.
struct ResampleFilter {
    double (*kernel)(double x);
    double support;
};

double triangle_kernel(double x);  // 1 - |x| on |x| < 1
double lanczos3_kernel(double x);  // sinc(x) sinc(x / 3) on |x| < 3
double lanczos8_kernel(double x);  // sinc(x) sinc(x / 8) on |x| < 8; 0 for a value that is not a number

inline constexpr ResampleFilter kTriangleFilter{triangle_kernel, 1.0};
inline constexpr ResampleFilter kLanczos3Filter{lanczos3_kernel, 3.0};
inline constexpr ResampleFilter kLanczos8Filter{lanczos8_kernel, 8.0};

// Error: a pixel buffer shorter than width * height * 3.
ImageResult<RgbImage> resize_rgb(RgbImage image, std::uint32_t max_side);

// Exactly width x height (each at least 1), each axis enlarged or shrunk with `filter`.
// Errors: a pixel buffer shorter than the picture, an empty picture or a zero target side.
ImageResult<RgbImage> resize_rgb_exact(RgbImage image, std::uint32_t width, std::uint32_t height,
                                       const ResampleFilter& filter = kTriangleFilter);

}  // namespace kestil::imaging
