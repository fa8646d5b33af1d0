// The full-chroma JPEG encoder against the JPEG standard's own tables: what segments it writes
// (one JFIF 1.02 APP0, no other application segment), the frame's 1x1 sampling, the Annex K
// quantisation tables scaled by the quality rule, the Annex K Huffman tables, and that the
// picture decodes back.
#include "media/imaging/jpeg_full_chroma.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>

#include "media/imaging/jpeg_turbo.h"
#include "tests/support/jpeg_segments.h"

namespace kestil::media {
namespace {

using testing::JpegSegment;

// Feeds small synthetic pictures to the encoder and checks the result from two sides. The first
// test splits the encoded bytes into segments and compares their payloads with expected values
// built from the tables here, once per quality. The second decodes the bytes and measures the
// largest error against the source pixels, and the third covers refusals. The expected
// quantisation tables are kept in natural row order, so a comparison with the file has to go
// through the zigzag index.
constexpr std::array<int, 64> kZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr std::array<int, 64> kAnnexKLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55,  64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

constexpr std::array<int, 64> kAnnexKChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The table a quality gives: the usual scaling, entries limited to 1..255.
std::array<int, 64> scaled(const std::array<int, 64>& base, int quality) {
    // Quality must be at least 1, since 0 would divide by zero. The three qualities tested give
    // factors 16 (92), 100 (50) and 500 (10). The base entry 16 becomes (16 * 16 + 50) / 100 = 3
    // at quality 92, while 99 at quality 10 would be 495 and is limited to 255.
    const int factor = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::array<int, 64> out{};
    for (std::size_t i = 0; i < 64; ++i) out[i] = std::clamp((base[i] * factor + 50) / 100, 1, 255);
    return out;
}

// Red ramps along x, green ramps along y and blue steps from 200 to 40 at column w / 2. The ramps
// stop short of 255: at w = 37 the last column has red 36 * 255 / 37 = 248.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(std::size_t{y} * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = x < w / 2 ? 200 : 40;
        }
    return rgb;
}

// The && short-circuits, so nth counts down on matching markers alone and skips that many of them.
// The result points into the caller's vector and is valid only while that vector lives unchanged.
const JpegSegment* find(const std::vector<JpegSegment>& segments, std::uint8_t marker, std::size_t nth = 0) {
    for (const auto& s : segments)
        if (s.marker == marker && nth-- == 0) return &s;
    return nullptr;
}

TEST(JpegFullChroma, WritesOneJfif102SegmentTheFullChromaFrameAndTheStandardTables) {
    // Quality 92 takes the upper branch of the scaling, 50 leaves the base tables unchanged, and
    // 10 takes the lower branch and reaches the 255 limit.
    for (int quality : {92, 50, 10}) {
        // Neither 37 nor 21 is a multiple of 8, so the last blocks are partly filled and the frame
        // header must still give the true size.
        const auto rgb = picture(37, 21);
        auto jpeg = encode_jpeg_full_chroma(rgb, 37, 21, quality);
        ASSERT_TRUE(jpeg.ok()) << jpeg.error();
        auto segments = testing::jpeg_segments(*jpeg);
        ASSERT_TRUE(segments) << quality;

        // Application segments: exactly one, the JFIF APP0, first.
        std::vector<std::uint8_t> app_markers;
        for (const auto& s : *segments)
            if (s.marker >= 0xE0 && s.marker <= 0xEF) app_markers.push_back(s.marker);
        EXPECT_EQ(app_markers, std::vector<std::uint8_t>{0xE0});
        EXPECT_EQ(segments->front().marker, 0xE0);
        const std::vector<std::uint8_t> jfif = {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
        EXPECT_EQ(segments->front().payload, jfif);

        // Baseline frame, three components each sampled 1x1; tables 0, 1, 1.
        EXPECT_EQ(find(*segments, 0xC2), nullptr);
        const JpegSegment* sof = find(*segments, 0xC0);
        ASSERT_NE(sof, nullptr);
        // Sample precision 8, then height 21 before width 37 as 16-bit big-endian values, then
        // three components of id, sampling and quantisation table. In 0x11 one half-byte is the
        // horizontal factor and the other the vertical.
        const std::vector<std::uint8_t> frame = {8, 0, 21, 0, 37, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
        EXPECT_EQ(sof->payload, frame);

        // Quantisation tables in zigzag order.
        std::vector<std::uint8_t> tables;
        // Payloads are joined first, so one segment holding both tables and two segments holding
        // one each compare alike. Either way the total is 2 * (1 + 64) = 130 bytes.
        for (const auto& s : *segments)
            if (s.marker == 0xDB) tables.insert(tables.end(), s.payload.begin(), s.payload.end());
        ASSERT_EQ(tables.size(), 130u);
        const std::array<const std::array<int, 64>*, 2> bases = {&kAnnexKLuminance, &kAnnexKChrominance};
        for (std::size_t t = 0; t < 2; ++t) {
            EXPECT_EQ(tables[t * 65], t);  // 8-bit entries, table t
            const auto want = scaled(*bases[t], quality);
            // Entry k of the file is compared with the natural position it stands for: k = 2 maps
            // to index 8, the luminance value 12, which quality 92 scales to (192 + 50) / 100 = 2.
            for (std::size_t k = 0; k < 64; ++k)
                EXPECT_EQ(tables[t * 65 + 1 + k], want[static_cast<std::size_t>(kZigzagToNatural[k])])
                    << "quality " << quality << " table " << t << " entry " << k;
        }

        // The four Huffman tables of Annex K, by their code-length counts.
        std::vector<std::uint8_t> huffman;
        for (const auto& s : *segments)
            if (s.marker == 0xC4) huffman.insert(huffman.end(), s.payload.begin(), s.payload.end());
        // The first byte of a table holds the class in its high half (0 for DC, 1 for AC) and the
        // table id in its low half. The 16 counts after it say how many codes have each length
        // from 1 to 16 bits.
        const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> standard = {
            {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
            {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}},
            {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
            {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}},
        };
        std::size_t seen = 0;
        for (std::size_t i = 0; i + 17 <= huffman.size();) {
            const std::vector<std::uint8_t> counts(huffman.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                                   huffman.begin() + static_cast<std::ptrdiff_t>(i + 17));
            bool matched = false;
            for (const auto& [id, want] : standard)
                if (id == huffman[i] && want == counts) matched = true;
            EXPECT_TRUE(matched) << "Huffman table class/id " << int(huffman[i]);
            std::size_t values = 0;
            for (auto c : counts) values += c;
            // The counts add up to the number of symbol bytes that follow, so this lands on the
            // next table: 17 + 12 = 29 bytes for a DC table, 17 + 162 = 179 for an AC table.
            i += 17 + values;
            ++seen;
        }
        EXPECT_EQ(seen, 4u);
    }
}

TEST(JpegFullChroma, DecodesBackAsFullChroma) {
    const auto rgb = picture(64, 40);
    auto jpeg = encode_jpeg_full_chroma(rgb, 64, 40, 92);
    ASSERT_TRUE(jpeg.ok());
    auto header = imaging::read_jpeg_header(*jpeg);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->subsampling, TJSAMP_444);
    auto decoded = imaging::decode_jpeg_turbo(*jpeg, 0xFFFFFFFFu);
    ASSERT_TRUE(decoded.ok());
    // Must stop the test on a mismatch, because the loop below indexes both buffers with one
    // counter.
    ASSERT_EQ(decoded->pixels.size(), rgb.size());
    int worst = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) worst = std::max(worst, std::abs(int(decoded->pixels[i]) - int(rgb[i])));
    EXPECT_LT(worst, 24);
}

TEST(JpegFullChroma, RefusesWhatItCannotEncode) {
    const auto rgb = picture(8, 8);
    EXPECT_FALSE(encode_jpeg_full_chroma(rgb, 0, 8, 92).ok());
    EXPECT_FALSE(encode_jpeg_full_chroma(rgb, 8, 9, 92).ok());  // one row short
    // The buffer has all 210000 bytes the size calls for, so the width is what gets refused: a
    // JPEG frame stores each dimension in 16 bits, at most 65535.
    EXPECT_FALSE(encode_jpeg_full_chroma(std::vector<std::uint8_t>(70000 * 3), 70000, 1, 92).ok());
    EXPECT_TRUE(encode_jpeg_full_chroma(rgb, 8, 8, 92).ok());
    // A buffer longer than the stated size needs is accepted: 1x1 takes 3 of the 192 bytes.
    EXPECT_TRUE(encode_jpeg_full_chroma(rgb, 1, 1, 92).ok());
}

}  // namespace
}  // namespace kestil::media
