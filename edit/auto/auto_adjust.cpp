// The arithmetic follows the stored recipe exactly (sums in double precision, grouping as written)
// so that the same thumbnail always proposes the same numbers.
#include "edit/auto/auto_adjust.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "edit/tone/luma.h"

namespace kestil::edit {

namespace {

constexpr std::size_t kMinPixels = 16;

double thousandths(double v) { return std::round(v * 1000.0) / 1000.0; }

}  // namespace

// Pulls each channel's mean towards the luma of the mean colour: a channel below that target gets
// a gain above 1, one above it a gain below 1.
std::optional<Rgb> auto_white_balance(std::span<const std::uint8_t> rgb) {
    const std::size_t pixels = rgb.size() / 3;
    std::size_t n = 0;
    std::array<double, 3> sums{};
    for (std::size_t i = 0; i < pixels; ++i) {
        const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        const double y = ((kLuma[0] * r + kLuma[1] * g) + kLuma[2] * b) / 255.0;
        // Very dark and nearly clipped pixels say little about the colour cast and would skew the
        // means.
        if (y < 0.08 || y > 0.92) continue;
        ++n;
        sums[0] += r;
        sums[1] += g;
        sums[2] += b;
    }
    if (n < kMinPixels) return std::nullopt;
    std::array<double, 3> means{};
    // The floor of 1 keeps the division below defined when a channel is zero throughout.
    for (int k = 0; k < 3; ++k) means[k] = std::max(sums[k] / static_cast<double>(n), 1.0);
    const double target = (kLuma[0] * means[0] + kLuma[1] * means[1]) + kLuma[2] * means[2];
    Rgb gains{};
    for (int k = 0; k < 3; ++k) {
        // 60 % of the way from 1 to the full grey-world correction.
        const double q = std::clamp(target / means[k], 0.7, 1.4);
        // A full correction of 1.2 is stored as 1.12.
        gains[k] = thousandths((q - 1.0) * 0.6 + 1.0);
    }
    return gains;
}

std::optional<Levels> auto_contrast(std::span<const std::uint8_t> rgb, const std::optional<Rgb>& gains) {
    if (rgb.size() < 3 * kMinPixels) return std::nullopt;
    const Rgb g = gains.value_or(Rgb{1.0, 1.0, 1.0});
    std::array<std::size_t, 256> bins{};
    const std::size_t pixels = rgb.size() / 3;
    for (std::size_t i = 0; i < pixels; ++i) {
        // Gained channels are capped at 255 and cut to whole numbers, as 8-bit pixels would be,
        // before the luma is taken.
        const double r = std::trunc(std::min(rgb[3 * i] * g[0], 255.0));
        const double gr = std::trunc(std::min(rgb[3 * i + 1] * g[1], 255.0));
        const double b = std::trunc(std::min(rgb[3 * i + 2] * g[2], 255.0));
        // This sum starts with green, unlike the one in auto_white_balance. Reordering it or
        // dropping the division and multiplication could change the last bits and move a pixel to
        // another bin.
        const double bin = std::round(((kLuma[1] * gr + kLuma[0] * r) + kLuma[2] * b) / 255.0 * 255.0);
        ++bins[static_cast<std::size_t>(std::clamp(bin, 0.0, 255.0))];
    }
    // Three bytes per pixel make this pixels / 200. With 30000 pixels it is 150, so `lo` is the
    // first bin where the running count reaches 151.
    const std::size_t threshold = rgb.size() / 600;  // 0.5 % of the pixels
    std::size_t lo = 0;
    for (std::size_t b = 0, count = 0; b < 256; ++b) {
        count += bins[b];
        if (count > threshold) {
            lo = b;
            break;
        }
    }
    std::size_t hi = 255;
    // The test runs before the decrement, so bin 0 is still visited and the unsigned counter ends
    // the loop properly.
    for (std::size_t b = 256, count = 0; b-- > 0;) {
        count += bins[b];
        if (count > threshold) {
            hi = b;
            break;
        }
    }
    // The limits keep the two points at least 0.5 apart. A flat picture with every pixel in bin
    // 128 has both at about 0.502 and gets 0.25 and 0.75.
    return Levels{thousandths(std::min(static_cast<double>(lo) / 255.0, 0.25)),
                  thousandths(std::max(static_cast<double>(hi) / 255.0, 0.75))};
}

}  // namespace kestil::edit
