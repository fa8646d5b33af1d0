// Separable resampling: a horizontal pass into an 8-bit intermediate of out_width x in_height, then a
// vertical pass. Weights per output position are computed once. Large pictures spread the rows of
// both passes over the data-parallel pool; every row is computed alone, so the bytes do not depend on
// the split.
#include "media/imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "media/imaging/resample_rows.h"

namespace kestil::imaging {
namespace {

// Shrinks or enlarges RGB pictures by weighted sums of neighbouring pixels, one axis at a time.
// resize_rgb works out a fitting size and hands over to resize_rgb_exact, which builds one weight
// list per axis, runs bands of source rows through resample_rows_across into an intermediate, and
// then makes each output row with resample_row_down. The vertical pass needs the whole
// intermediate, so it starts after the horizontal one has finished. The two row functions and
// resample_taps also serve RowResampler, so a change to their arithmetic or rounding shows in
// both.
constexpr double kPi = 3.141592653589793;

// The limit at 0 is 1, but the formula would give 0 / 0 there.
double sinc(double t) { return t == 0 ? 1.0 : std::sin(kPi * t) / (kPi * t); }

// The second sinc fades the first one out towards the edge of the window. Weights can be negative:
// for x = 1.5 and 3 lobes the result is about -0.212 * 0.637 = -0.135. Sums can therefore leave
// 0..255, which is why to_byte clamps.
double lanczos(double x, double lobes) {
    const double a = std::abs(x);
    if (!(a < lobes)) return 0;  // also for NaN
    return sinc(a) * sinc(a / lobes);
}

// Calls row(y) for every y in [0, rows), spread over the pool when the pass writes enough bytes
// to be worth it (thumbnail-sized pictures stay on their worker's thread).
template <class Row>
void for_rows(std::uint64_t rows, std::uint64_t row_bytes, const Row& row) {
    // The threshold is 4 MiB of output. At 3000 bytes a row, 1398 rows (4,194,000 bytes) stay on
    // this thread and 1399 go to the pool. Since rows may then run at once and in any order, `row`
    // must write nothing that another row reads or writes.
    if (rows * row_bytes < (std::uint64_t{4} << 20)) {
        for (std::uint64_t y = 0; y < rows; ++y) row(y);
        return;
    }
    // A range of 8 rows or fewer is not divided further. In the horizontal pass one "row" here is
    // a whole band.
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::uint64_t>(0, rows, 8),
                              [&](const oneapi::tbb::blocked_range<std::uint64_t>& r) {
                                  for (std::uint64_t y = r.begin(); y < r.end(); ++y) row(y);
                              });
}

// Rounded and held to 0..255; written as two selections so that a run of them vectorises.
std::uint8_t to_byte(float v) {
    // Adding a half before the cast truncates gives rounding: 127.5 becomes 128. After clamping,
    // -3.2 gives 0 and 300 gives 255; NaN fails the first comparison and gives 0.
    float t = v + 0.5f;
    t = t > 0.0f ? t : 0.0f;
    t = t < 255.0f ? t : 255.0f;
    return static_cast<std::uint8_t>(static_cast<int>(t));
}

}  // namespace

// Both sizes must be at least 1, since out_size is a divisor and in_size - 1 would wrap. Example
// with the triangle filter, 8 to 4: scale, stretch and support are 2, and output 1 has its centre
// at 3. It reads sources 1 to 5 with raw weights 0.25, 0.75, 0.75, 0.25 and 0, which divided by
// their sum of 2 become 0.125, 0.375, 0.375, 0.125 and 0.
std::vector<ResampleTaps> resample_taps(std::uint32_t in_size, std::uint32_t out_size, const ResampleFilter& filter) {
    const double scale = static_cast<double>(in_size) / out_size;
    // When enlarging, the kernel keeps its own width; a narrower one could fall between source
    // pixels.
    const double stretch = std::max(1.0, scale);
    const double support = filter.support * stretch;
    std::vector<ResampleTaps> taps(out_size);
    for (std::uint32_t o = 0; o < out_size; ++o) {
        // Pixel centres lie at half positions, so both grids share the same outer edges and the
        // picture does not shift.
        const double center = (o + 0.5) * scale;
        const auto lo = static_cast<std::int64_t>(std::floor(center - support));
        const auto hi = static_cast<std::int64_t>(std::ceil(center + support));
        // Taps beyond the border are dropped, not mirrored or repeated. Dividing by the sum of
        // those that remain keeps edge pixels at full brightness.
        const std::int64_t first = std::max<std::int64_t>(0, lo);
        const std::int64_t last = std::min<std::int64_t>(in_size - 1, hi);
        ResampleTaps t{static_cast<std::uint32_t>(first), {}};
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

void resample_rows_across(const std::uint8_t* const* rows, std::uint32_t count, std::uint32_t in_width,
                          const std::vector<ResampleTaps>& taps, std::uint8_t* const* out) {
    // The band turned so that each source column holds its rows' pixels side by side: one tap
    // then adds to every row of the band at once.
    thread_local std::vector<std::uint8_t> columns;
    const std::uint64_t lane = std::uint64_t{count} * 3;  // one column of the band
    // The buffer belongs to the thread and is reused between calls, so its old contents must be
    // overwritten, as the loop below does for each column.
    columns.resize(std::uint64_t{in_width} * lane);
    std::uint8_t* const turned = columns.data();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* from = rows[i];
        // Row i sits at offset i * 3 within each column. In a full band a column is 48 bytes, so
        // pixel x of row i is at x * 48 + i * 3.
        std::uint8_t* to = turned + i * 3;
        for (std::uint32_t x = 0; x < in_width; ++x, from += 3, to += lane) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    float acc[kResampleBand * 3];
    std::uint8_t bytes[kResampleBand * 3];
    for (std::size_t x = 0; x < taps.size(); ++x) {
        const ResampleTaps& t = taps[x];
        std::fill(acc, acc + lane, 0.0f);
        // There is no bounds check here: the taps must have been built for this in_width.
        const std::uint8_t* column = turned + std::uint64_t{t.first} * lane;
        for (float w : t.weights) {
            for (std::uint64_t j = 0; j < lane; ++j) acc[j] += w * column[j];
            column += lane;
        }
        for (std::uint64_t j = 0; j < lane; ++j) bytes[j] = to_byte(acc[j]);
        for (std::uint32_t i = 0; i < count; ++i) std::memcpy(out[i] + x * 3, bytes + i * 3, 3);
    }
}

void resample_row_down(const ResampleTaps& taps, const std::uint8_t* const* rows, std::uint64_t stride, float* acc,
                       std::uint8_t* out) {
    // Clearing the sums first lets callers reuse `acc` without preparing it. The loops then go
    // through one source row at a time, reading memory in sequence.
    std::fill(acc, acc + stride, 0.0f);
    for (std::size_t k = 0; k < taps.weights.size(); ++k) {
        const std::uint8_t* row = rows[k];
        const float w = taps.weights[k];
        for (std::uint64_t i = 0; i < stride; ++i) acc[i] += w * row[i];
    }
    for (std::uint64_t i = 0; i < stride; ++i) out[i] = to_byte(acc[i]);
}

double triangle_kernel(double x) {
    const double d = std::abs(x);
    return d < 1.0 ? 1.0 - d : 0.0;
}
double lanczos3_kernel(double x) { return lanczos(x, 3.0); }
double lanczos8_kernel(double x) { return lanczos(x, 8.0); }

Size scaled_size(std::uint32_t width, std::uint32_t height, std::uint32_t long_side) {
    const std::uint32_t longer = std::max(width, height);
    // Avoids dividing by zero when both sides are 0.
    if (longer == 0) return {width, height};
    const double s = static_cast<double>(long_side) / longer;
    auto side = [s](std::uint32_t v) {
        const double r = std::round(v * s);
        // Converting a double outside the range of the integer type is undefined, so the clamp has
        // to come before the cast. The final max keeps thin pictures alive: 4000 x 3 scaled to 500
        // gives 0.375, rounded to 0 and raised to 1.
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
    // An unchanged size returns the pixels untouched, whichever filter was chosen.
    if (out.width == image.width && out.height == image.height) return image;
    const auto h_taps = resample_taps(image.width, out.width, filter);
    const auto v_taps = resample_taps(image.height, out.height, filter);

    std::vector<std::uint8_t> mid(std::uint64_t{out.width} * in_h * 3);
    // Rounded up so that a partial last band is included. For 3000 source rows that is 188 bands,
    // the last starting at row 2992 with 8 rows.
    const std::uint64_t bands = (in_h + kResampleBand - 1) / kResampleBand;
    for_rows(bands, std::uint64_t{out.width} * 3 * kResampleBand, [&](std::uint64_t band) {
        const std::uint64_t first = band * kResampleBand;
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kResampleBand, in_h - first));
        const std::uint8_t* rows[kResampleBand];
        std::uint8_t* outs[kResampleBand];
        for (std::uint32_t i = 0; i < count; ++i) {
            rows[i] = image.pixels.data() + (first + i) * in_w * 3;
            outs[i] = mid.data() + (first + i) * out.width * 3;
        }
        resample_rows_across(rows, count, image.width, h_taps, outs);
    });

    RgbImage result;
    result.width = out.width;
    result.height = out.height;
    result.pixels.resize(std::uint64_t{out.width} * out.height * 3);
    const std::uint64_t stride = std::uint64_t{out.width} * 3;
    for_rows(out.height, stride, [&](std::uint64_t y) {
        // Each pool thread keeps its own scratch, so rows running at once do not share sums or
        // pointers, and later rows reuse the memory.
        thread_local std::vector<float> acc;
        thread_local std::vector<const std::uint8_t*> rows;
        acc.resize(stride);
        const ResampleTaps& t = v_taps[y];
        rows.resize(t.weights.size());
        for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = mid.data() + (t.first + k) * stride;
        resample_row_down(t, rows.data(), stride, acc.data(), result.pixels.data() + y * stride);
    });
    return result;
}

}  // namespace kestil::imaging
