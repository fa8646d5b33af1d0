// Every vector path against the scalar one: the blends over every pair of bytes for a
// sweep of amounts across their whole range and beyond, and the blurs on pictures of
// awkward sizes against the literal rows-transpose-rows-transpose form.
#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "media/kernels/gaussian_blur.h"
#include "media/kernels/rotate_bilinear.h"
#include "media/kernels/unsharp_glow.h"
#include "tests/media/test_pictures.h"

namespace kestil::media {
namespace {

// Keeps only the sets this machine can run, since running a kernel on an unsupported set would
// execute illegal instructions. With neither set present the list is empty, and the loops over it
// compare nothing.
std::vector<Isa> vector_isas() {
    std::vector<Isa> out;
    for (Isa isa : {Isa::sse2, Isa::avx2})
        if (isa_supported(isa)) out.push_back(isa);
    return out;
}

// All 65,536 (value, blurred) pairs, laid out with an odd tail so every path also runs its
// scalar remainder.
struct AllPairs {
    // Parallel arrays: index i in both is one pair, and the expected bytes are built at the same
    // index.
    std::vector<std::uint8_t> values, blurred;
    AllPairs() {
        for (int v = 0; v < 256; ++v)
            for (int b = 0; b < 256; ++b) {
                values.push_back(static_cast<std::uint8_t>(v));
                blurred.push_back(static_cast<std::uint8_t>(b));
            }
        // Thirteen more pairs bring the count to 65,549, which leaves 13 bytes over after blocks
        // of 16 or of 32. The values rise to 228 and the blurred bytes fall to 171, so neither
        // cast wraps.
        for (int i = 0; i < 13; ++i) {
            values.push_back(static_cast<std::uint8_t>(i * 19));
            blurred.push_back(static_cast<std::uint8_t>(255 - i * 7));
        }
    }
};

// The fixed list holds the awkward floats: both zeros, the smallest denormal, huge values,
// infinity, a negative and NaN. Even steps from 0 up to top follow, then a fine walk around one
// half.
std::vector<float> amount_sweep(float top) {
    std::vector<float> out{0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), 1e-7f, 0.5f, 1.0f, 3.9999f,
                           1e6f, FLT_MAX, std::numeric_limits<float>::infinity(), -1.0f,
                           std::numeric_limits<float>::quiet_NaN()};
    // The end is inclusive, so top itself is tried. With top 4 the step is 0.004, and i = 250
    // gives exactly 1.
    for (int i = 0; i <= 1000; ++i) out.push_back(top * static_cast<float>(i) / 1000.0f);
    // The amounts just around the values that make t land on a half.
    for (float f = 0.49f; f < 0.51f; f = std::nextafter(f, 1.0f) + 1e-5f) out.push_back(f);
    return out;
}

// Kernel blends a whole array in place, while Byte is the formula for one pair. The formula sets
// the expected bytes, so the scalar kernel is checked against it as well, not only the vector
// ones.
template <class Kernel, class Byte>
void expect_all_pairs(Kernel kernel, Byte byte, const std::vector<float>& amounts, const char* name) {
    // Static, so the pairs are built once for each instantiation of this template and not again
    // for each amount.
    static const AllPairs pairs;
    std::vector<std::uint8_t> expected(pairs.values.size());
    for (float f : amounts) {
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = byte(pairs.values[i], pairs.blurred[i], f);
        for (Isa isa : {Isa::scalar, Isa::sse2, Isa::avx2}) {
            if (!isa_supported(isa)) continue;
            // The kernel overwrites its first argument, so each set needs a fresh copy. Without it
            // the second set would blend bytes that the first had already changed.
            auto got = pairs.values;
            kernel(got, pairs.blurred, f, isa);
            // The arrays are compared as one bool, so a failure prints the amount and the set
            // instead of 65,549 bytes. The assertion leaves this helper at the first mismatch.
            ASSERT_TRUE(got == expected) << name << " amount " << f << " on " << isa_name(isa);
        }
    }
}

TEST(SimdPaths, UnsharpMatchesTheFormulaForEveryPairAndAmount) {
    // Sharpen 0..1 gives a = 0..2; the sweep goes to 4 and to the float range's ends.
    expect_all_pairs([](auto& p, const auto& b, float f, Isa isa) { unsharp_rows(p, b, f, isa); }, unsharp_byte,
                     amount_sweep(4.0f), "unsharp");
}

TEST(SimdPaths, GlowMatchesTheFormulaForEveryPairAndFactor) {
    // Glow 0..1 gives k = 0..0.7 / 255; the sweep goes to twice that and to the float range's ends.
    expect_all_pairs([](auto& p, const auto& b, float f, Isa isa) { glow_blend_rows(p, b, f, isa); }, glow_byte,
                     amount_sweep(1.4f / 255.0f), "glow");
}

TEST(SimdPaths, BlendsRoundHalvesAwayFromZero) {
    // (200 - 100) x 0.005 + 200 = 200.5 exactly in single precision: 201.
    EXPECT_EQ(unsharp_byte(200, 100, 0.005f), static_cast<std::uint8_t>(std::round(100 * 0.005f + 200.0f)));
    // 10 + 0.5 x (10 - 11) = 9.5. Rounding halves to even would also give 10, so this line alone
    // does not tell the two rules apart; the next one does.
    EXPECT_EQ(unsharp_byte(10, 11, 0.5f), 10);   // 9.5 -> 10
    // 10 + 0.5 x (10 - 13) = 8.5, where rounding halves to even would give 8.
    EXPECT_EQ(unsharp_byte(10, 13, 0.5f), 9);    // 8.5 -> 9
    // 0 + 2 x (0 - 255) = -510, which must stop at 0 and not wrap; the line after it reaches 765
    // and must stop at 255.
    EXPECT_EQ(unsharp_byte(0, 255, 2.0f), 0);    // clamped
    EXPECT_EQ(unsharp_byte(255, 0, 2.0f), 255);  // clamped
    EXPECT_EQ(glow_byte(255, 255, 0.7f / 255), 255);
}

TEST(SimdPaths, BlursMatchTheLiteralFormOnAwkwardShapes) {
    // Single rows and columns have no neighbour in one direction, and sides such as 31, 32, 33, 65
    // and 257 fall on or just beside powers of two.
    const struct {
        std::uint32_t w, h;
    } shapes[] = {{1, 1}, {1, 40}, {40, 1}, {2, 3}, {11, 7}, {33, 31}, {32, 32}, {64, 33}, {131, 97}, {257, 65}};
    // The largest sigma is longer than at least one side of each shape except 131x97, so those
    // blurs reach well past the picture's edges.
    const double sigmas[] = {0.5, 0.8, 1.38, 1.9, 2.0, 2.7, 6.5, 18.4, 75.0};
    for (const auto& s : shapes) {
        // The seed depends on the shape, 33031 for 33x31, so each shape has its own noise and a
        // failure can be repeated.
        for (const auto& pic : {testing::noise_picture(s.w, s.h, s.w * 1000 + s.h), testing::scene_picture(s.w, s.h)}) {
            for (double sigma : sigmas) {
                // The scalar result is the reference, computed once for a picture and sigma and
                // then shared by the vector sets.
                const auto literal = gaussian_blur(pic.rgb, pic.width, pic.height, sigma, Isa::scalar);
                // The row pass is compared on its own too, so a failure shows whether it already
                // differs before the full blur does. It takes no height, only the width.
                const auto rows_literal = blur_rows(pic.rgb, pic.width, sigma, Isa::scalar);
                for (Isa isa : vector_isas()) {
                    EXPECT_TRUE(gaussian_blur(pic.rgb, pic.width, pic.height, sigma, isa) == literal)
                        << s.w << "x" << s.h << " sigma " << sigma << " " << isa_name(isa);
                    EXPECT_TRUE(blur_rows(pic.rgb, pic.width, sigma, isa) == rows_literal)
                        << s.w << "x" << s.h << " sigma " << sigma << " " << isa_name(isa);
                }
            }
        }
    }
}

TEST(SimdPaths, RotationMatchesTheScalarRows) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        std::uint32_t w, h;
    } shapes[] = {{1, 1}, {2, 1}, {5, 3}, {37, 23}, {64, 48}, {301, 177}};
    for (const auto& s : shapes) {
        const auto pic = testing::noise_picture(s.w, s.h, s.w * 31 + s.h);
        // Half the size is the middle measured from the picture's edge, so 5x3 turns about (2.5,
        // 1.5).
        const double cx = s.w * 0.5, cy = s.h * 0.5;
        std::vector<Rotation> rotations;
        for (double deg : {0.0, 0.37, -3.0, 7.77, 15.0, -45.0, 90.0, 180.0, 1234.5}) {
            // Degrees to radians: 90 becomes about 1.5708.
            const double t = deg * 0.017453292519943295;
            for (double zoom : {1.0, 1.3, 0.6, -1.0}) rotations.push_back({cx, cy, std::cos(t), std::sin(t), zoom});
        }
        // Each wild number goes in turn into the centre, the cosine and the zoom. The test asks
        // only that the vector paths give the scalar bytes for them, not what those bytes are.
        for (double wild : {nan, inf, -inf, 0.0, 1e300}) {
            rotations.push_back({wild, cy, 0.9, 0.1, 1.1});
            rotations.push_back({cx, cy, wild, 0.2, 1.0});
            rotations.push_back({cx, cy, 0.99, 0.1, wild});
        }
        for (const Rotation& r : rotations) {
            std::vector<std::uint8_t> scalar(pic.rgb.size()), vector(pic.rgb.size());
            rotate_bilinear_rows(scalar, pic.rgb, s.w, s.h, r, Isa::scalar);
            for (Isa isa : vector_isas()) {
                rotate_bilinear_rows(vector, pic.rgb, s.w, s.h, r, isa);
                EXPECT_TRUE(vector == scalar) << s.w << "x" << s.h << " cos " << r.cos << " zoom " << r.zoom << " "
                                              << isa_name(isa);
            }
        }
        // A window gives the pixels of the whole rotation.
        if (s.w > 4 && s.h > 2) {
            const Rotation r{cx, cy, std::cos(0.1), std::sin(0.1), 1.2};
            std::vector<std::uint8_t> whole(pic.rgb.size());
            rotate_bilinear_rows(whole, pic.rgb, s.w, s.h, r, Isa::scalar);
            // The right and bottom edges are exclusive: for 5x3 this is columns 1 and 2 of row 1.
            // The size check above keeps the window from being empty and the unsigned subtraction
            // from wrapping.
            const PixelRect win{1, 1, s.w - 2, s.h - 1};
            std::vector<std::uint8_t> part(std::size_t{win.width()} * win.height() * 3);
            rotate_bilinear_window(part, pic.rgb, s.w, s.h, r, win);
            // Row y of the window is matched with row y + y0 of the whole picture from column x0
            // on. For 301x177 the first row starts at byte (1 x 301 + 1) x 3 = 906.
            for (std::uint32_t y = 0; y < win.height(); ++y)
                EXPECT_TRUE(std::equal(part.begin() + y * win.width() * 3, part.begin() + (y + 1) * win.width() * 3,
                                       whole.begin() + ((y + win.y0) * s.w + win.x0) * 3))
                    << y;
        }
    }
}

}  // namespace
}  // namespace kestil::media
