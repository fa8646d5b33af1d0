// Separable resampling: a horizontal pass into an 8-bit intermediate of out_width x in_height, then a
// vertical pass. Weights per output position are computed once. Large pictures spread the rows of
// both passes over the data-parallel pool; every row is computed alone, so the bytes do not depend on
// the split.
#include "media/imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace kestil::imaging {
namespace {

struct Taps {
    std::uint32_t first;
    std::vector<float> weights;
};

constexpr double kPi = 3.141592653589793;

double sinc(double t) { return t == 0 ? 1.0 : std::sin(kPi * t) / (kPi * t); }

double lanczos(double x, double lobes) {
    const double a = std::abs(x);
    if (!(a < lobes)) return 0;  // also for NaN
    return sinc(a) * sinc(a / lobes);
}

// The filter stretched by the scale when shrinking; weights normalised to 1.
std::vector<Taps> build_taps(std::uint32_t in_size, std::uint32_t out_size, const ResampleFilter& filter) {
    const double scale = static_cast<double>(in_size) / out_size;
    const double stretch = std::max(1.0, scale);
    const double support = filter.support * stretch;
    std::vector<Taps> taps(out_size);
    for (std::uint32_t o = 0; o < out_size; ++o) {
        const double center = (o + 0.5) * scale;
        const auto lo = static_cast<std::int64_t>(std::floor(center - support));
        const auto hi = static_cast<std::int64_t>(std::ceil(center + support));
        const std::int64_t first = std::max<std::int64_t>(0, lo);
        const std::int64_t last = std::min<std::int64_t>(in_size - 1, hi);
        Taps t{static_cast<std::uint32_t>(first), {}};
        double sum = 0;
        std::vector<double> w;
        for (std::int64_t i = first; i <= last; ++i) {
            const double v = filter.kernel((i + 0.5 - center) / stretch);
            w.push_back(v);
            sum += v;
        }
        if (!(sum > 0)) {  // cannot happen with support >= 1, but keep the pixel rather than divide by 0
            w.assign(1, 1.0);
            t.first = static_cast<std::uint32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(center), 0, in_size - 1));
            sum = 1;
        }
        for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
        taps[o] = std::move(t);
    }
    return taps;
}

// Calls row(y) for every y in [0, rows), spread over the pool when the pass writes enough bytes
// to be worth it (thumbnail-sized pictures stay on their worker's thread).
template <class Row>
void for_rows(std::uint64_t rows, std::uint64_t row_bytes, const Row& row) {
    if (rows * row_bytes < (std::uint64_t{4} << 20)) {
        for (std::uint64_t y = 0; y < rows; ++y) row(y);
        return;
    }
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, rows, 8),
                              [&](const oneapi::tbb::blocked_range<std::uint64_t>& r) {
                                  for (std::uint64_t y = r.begin(); y < r.end(); ++y) row(y);
                              });
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

double triangle_kernel(double x) {
    const double d = std::abs(x);
    return d < 1.0 ? 1.0 - d : 0.0;
}
double lanczos3_kernel(double x) { return lanczos(x, 3.0); }
double lanczos8_kernel(double x) { return lanczos(x, 8.0); }

Size scaled_size(std::uint32_t width, std::uint32_t height, std::uint32_t long_side) {
    const std::uint32_t longer = std::max(width, height);
    if (longer == 0) return {width, height};
    const double s = static_cast<double>(long_side) / longer;
    auto side = [s](std::uint32_t v) {
        const double r = std::round(v * s);
        const double clamped = std::clamp(r, 0.0, 4294967295.0);
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(clamped));
    };
    return {side(width), side(height)};
}

Size fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    const std::uint32_t longer = std::max(width, height);
    if (longer == 0 || longer <= max_side) return {width, height};
    return scaled_size(width, height, max_side);
}

ImageResult<RgbImage> resize_rgb(RgbImage image, std::uint32_t max_side) {
    const Size out = fitted_size(image.width, image.height, max_side);
    if (out.width == image.width && out.height == image.height) return image;
    return resize_rgb_exact(std::move(image), out.width, out.height);
}

ImageResult<RgbImage> resize_rgb_exact(RgbImage image, std::uint32_t width, std::uint32_t height,
                                       const ResampleFilter& filter) {
    const Size out{width, height};
    const std::uint64_t in_w = image.width, in_h = image.height;
    if (image.pixels.size() < in_w * in_h * 3) {
        return image_err(ImageErrorKind::Message, "pixel buffer is shorter than the picture size");
    }
    if (in_w == 0 || in_h == 0 || width == 0 || height == 0) {
        return image_err(ImageErrorKind::Message, "cannot resample an empty picture or to an empty size");
    }
    if (out.width == image.width && out.height == image.height) return image;
    const auto h_taps = build_taps(image.width, out.width, filter);
    const auto v_taps = build_taps(image.height, out.height, filter);

    std::vector<std::uint8_t> mid(std::uint64_t{out.width} * in_h * 3);
    for_rows(in_h, std::uint64_t{out.width} * 3, [&](std::uint64_t y) {
        const std::uint8_t* row = image.pixels.data() + y * in_w * 3;
        std::uint8_t* dst = mid.data() + y * out.width * 3;
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const Taps& t = h_taps[x];
            float r = 0, g = 0, b = 0;
            const std::uint8_t* p = row + std::uint64_t{t.first} * 3;
            for (float w : t.weights) {
                r += w * p[0];
                g += w * p[1];
                b += w * p[2];
                p += 3;
            }
            dst[x * 3] = to_byte(r);
            dst[x * 3 + 1] = to_byte(g);
            dst[x * 3 + 2] = to_byte(b);
        }
    });

    RgbImage result;
    result.width = out.width;
    result.height = out.height;
    result.pixels.resize(std::uint64_t{out.width} * out.height * 3);
    const std::uint64_t stride = std::uint64_t{out.width} * 3;
    for_rows(out.height, stride, [&](std::uint64_t y) {
        thread_local std::vector<float> acc;
        acc.assign(stride, 0.0f);
        const Taps& t = v_taps[y];
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
            const std::uint8_t* row = mid.data() + (t.first + k) * stride;
            const float w = t.weights[k];
            for (std::uint64_t i = 0; i < stride; ++i) acc[i] += w * row[i];
        }
        std::uint8_t* dst = result.pixels.data() + y * stride;
        for (std::uint64_t i = 0; i < stride; ++i) dst[i] = to_byte(acc[i]);
    });
    return result;
}

}  // namespace kestil::imaging
