// Mutated headers of every format fed to the readers for a fixed number of rounds: nothing may
// crash, hang or read outside its buffers (the sanitizer build checks the last part).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/metadata/camera_info.h"
#include "media/metadata/exif_block.h"
#include "media/metadata/image_size.h"
#include "media/metadata/iso6709.h"
#include "media/metadata/media_metadata.h"
#include "media/metadata/motion_photo.h"
#include "media/metadata/video_metadata.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/temp_dir.h"

namespace kestil::media {
namespace {

using namespace kestil::testing;

// Each seed runs once unchanged and then this many times mutated, so the running time grows with
// the number of seeds.
constexpr int kRoundsPerSeed = 250;

struct Seed {
    std::string name;  // the extension decides photo or video
    std::vector<std::uint8_t> bytes;
};

// Lowest byte first, as RIFF and BMP store numbers: 0x01020304 gives 04 03 02 01.
std::vector<std::uint8_t> le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
// Highest byte first, as PNG and PSD store numbers: 0x01020304 gives 01 02 03 04.
std::vector<std::uint8_t> be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}
void add(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
}
// Copies up to the terminating NUL and leaves it out, so data that contains zero bytes has to go
// through the vector overload.
void add(std::vector<std::uint8_t>& out, const char* text) { out.insert(out.end(), text, text + std::strlen(text)); }

// Fills all three directories and the thumbnail, so mutations can reach each branch. Rationals are
// numerator and denominator pairs: 35/1, 40/1, 0/1 is 35 degrees 40 minutes. The -2/3 covers
// signed values.
std::vector<std::uint8_t> sample_tiff() {
    TiffBuilder b;
    b.ascii(TiffBuilder::Ifd::primary, 0x010F, "Canon");
    b.ascii(TiffBuilder::Ifd::primary, 0x0110, "EOS");
    b.short_(TiffBuilder::Ifd::primary, 0x0112, 6);
    b.numbers(TiffBuilder::Ifd::primary, 256, 4, {640});
    b.numbers(TiffBuilder::Ifd::primary, 257, 4, {480});
    b.ascii(TiffBuilder::Ifd::exif, 0x9003, "2021:05:06 07:08:09");
    b.rationals(TiffBuilder::Ifd::exif, 0x829A, {1, 125});
    b.srationals(TiffBuilder::Ifd::exif, 0x9204, {-2, 3});
    b.ascii(TiffBuilder::Ifd::gps, 1, "N");
    b.rationals(TiffBuilder::Ifd::gps, 2, {35, 1, 40, 1, 0, 1});
    b.ascii(TiffBuilder::Ifd::gps, 3, "E");
    b.rationals(TiffBuilder::Ifd::gps, 4, {139, 1, 45, 1, 0, 1});
    b.thumbnail({0xFF, 0xD8, 0xFF, 0xD9});
    return b.build();
}

// These seeds need no outside tool. Their length fields agree with their contents, so a parser
// gets as far as the EXIF block before a mutation throws it off.
std::vector<Seed> built_seeds() {
    std::vector<Seed> seeds;
    const auto tiff = sample_tiff();
    auto jpeg = TiffBuilder::jpeg_with_exif(tiff, 640, 480);
    seeds.push_back({"built.jpg", jpeg});
    seeds.push_back({"built.tif", tiff});

    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    add(png, be32(13));
    add(png, "IHDR");
    add(png, be32(64));
    add(png, be32(48));
    // The first five bytes complete the 13 of IHDR after two 4-byte sizes; the last four fill its
    // CRC field.
    add(png, {8, 2, 0, 0, 0, 0, 0, 0, 0});
    // A PNG chunk length counts the data alone, not the type or the CRC.
    add(png, be32(static_cast<std::uint32_t>(tiff.size())));
    add(png, "eXIf");
    add(png, tiff);
    add(png, {0, 0, 0, 0});
    add(png, {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    seeds.push_back({"built.png", png});

    std::vector<std::uint8_t> webp;
    add(webp, "RIFF");
    // Counts what follows this field: 4 for "WEBP", 18 for the VP8X chunk (8 of header, 10 of
    // data), 8 for the EXIF chunk header, then the TIFF block.
    add(webp, le32(static_cast<std::uint32_t>(4 + 18 + 8 + tiff.size())));
    add(webp, "WEBPVP8X");
    add(webp, le32(10));
    // 0x08 flags EXIF. Width and height are 24-bit values stored less one, so 63 and 47 mean
    // 64x48.
    add(webp, {0x08, 0, 0, 0, 63, 0, 0, 47, 0, 0});
    add(webp, "EXIF");
    add(webp, le32(static_cast<std::uint32_t>(tiff.size())));
    add(webp, tiff);
    seeds.push_back({"built.webp", webp});

    std::vector<std::uint8_t> bmp = {'B', 'M'};
    add(bmp, le32(70));
    add(bmp, le32(0));
    add(bmp, le32(54));
    add(bmp, le32(40));
    // Negative sizes, stored as 0xFFFFFFFB and 0xFFFFFFF9, test the sign handling. The data ends
    // right after the height, at byte 26, though the header declares more.
    add(bmp, le32(static_cast<std::uint32_t>(-5)));
    add(bmp, le32(static_cast<std::uint32_t>(-7)));
    seeds.push_back({"built.bmp", bmp});

    std::vector<std::uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
    // PSD stores height before width, so this is 640x480.
    add(psd, be32(480));
    add(psd, be32(640));
    add(psd, {0, 8, 0, 3});
    seeds.push_back({"built.psd", psd});
    return seeds;
}

// Byte flips, extreme 32-bit values, cuts and repeated runs, mostly in the first kilobyte.
std::vector<std::uint8_t> mutate(const std::vector<std::uint8_t>& seed, std::mt19937& rng) {
    std::vector<std::uint8_t> out = seed;
    // An empty buffer would make the span zero and the modulo below undefined. The loop tests
    // again because erasing four bytes can empty a short buffer.
    if (out.empty()) return out;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !out.empty(); ++e) {
        // About one edit in four may land anywhere; the others stay in the first 1024 bytes. `at`
        // is always below the current size, which the cases below rely on.
        const std::size_t span = std::min<std::size_t>(out.size(), rng() % 4 == 0 ? out.size() : 1024);
        const std::size_t at = rng() % span;
        switch (rng() % 6) {
            case 0: out[at] = static_cast<std::uint8_t>(rng()); break;
            case 1: out[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 2: {
                static const std::uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x10000};
                const std::uint32_t v = extremes[rng() % 7];
                // Written lowest byte first and clipped at the end of the buffer, so 0x10000
                // becomes 00 00 01 00.
                for (int k = 0; k < 4 && at + k < out.size(); ++k) out[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
                break;
            }
            // Only shortens, and keeps at least one byte.
            case 3: out.resize(at + 1); break;
            case 4: out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), 1 + rng() % 16, 0xFF); break;
            // Moves all later bytes forward by four, so stored offsets and lengths no longer fit.
            case 5: if (at + 4 <= out.size()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + 4)); break;
        }
    }
    return out;
}

// Runs one input through the file readers and then the in-memory parsers. Most results are
// dropped, since returning at all is the test.
void exercise(const TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir.file(name);
    write_all(path, bytes);
    const bool video = name.ends_with(".mp4") || name.ends_with(".mov") || name.ends_with(".mkv");
    auto m = read_media_metadata(path, video);
    if (m.ok() && m->embedded_jpeg) {
        EXPECT_GE(m->embedded_jpeg->size(), 3u);
    }
    auto head = read_file_bounded(path);
    // Damaged contents are no reason to fail here: reading the head does not depend on the format.
    ASSERT_TRUE(head.ok());
    EXPECT_LE(head->size(), kHeadBufferBytes);
    // In-memory parsers get a buffer of exactly the file's head.
    std::vector<std::uint8_t> exact(head->begin(), head->end());
    (void)probe_image_size(exact);
    if (auto tiff = find_jpeg_exif(exact)) {
        MemorySource src(*tiff);
        (void)parse_tiff_block(src);
    }
    // Parses the bytes as a bare TIFF block as well, the form that built.tif has from its first
    // byte.
    MemorySource whole(exact);
    if (auto block = parse_tiff_block(whole)) (void)format_camera_rows(*block, "en");
    (void)motion_photo_video_length(xmp_of_jpeg(exact), exact.size());
    (void)read_camera_info(path, "ja");
    (void)read_video_metadata(path);
}

TEST(MetadataFuzz, MutatedHeadersNeverCrash) {
    TempDir dir;
    std::vector<Seed> seeds = built_seeds();
    if (tool_available("ffmpeg")) {
        const std::vector<std::string> base = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                               "testsrc=size=64x48:rate=5", "-t", "0.4", "-c:v", "mpeg4"};
        for (const char* name : {"seed.mp4", "seed.mov", "seed.mkv"}) {
            auto args = base;
            args.insert(args.end(), {"-metadata", "creation_time=2021-05-05T22:08:09Z", "-metadata",
                                     "location=+35.6586+139.7454/", dir.file(name)});
            // A clip joins the seeds only if ffmpeg made it, so a missing encoder or muxer narrows
            // the test but does not fail it.
            if (run_tool(args)) seeds.push_back({name, read_all(dir.file(name))});
        }
    }
    if (tool_available("convert") && tool_available("heif-enc")) {
        run_tool({"convert", "-size", "32x24", "xc:red", dir.file("h.jpg")});
        if (run_tool({"heif-enc", "-q", "30", dir.file("h.jpg"), "-o", dir.file("seed.heic")}))
            seeds.push_back({"seed.heic", read_all(dir.file("seed.heic"))});
    }
    // The generator's sequence is fixed by the standard, so a failure can be repeated. The built
    // seeds come first and get the same mutations whichever tools are installed.
    std::mt19937 rng(20240601);
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.name);
        exercise(dir, std::string("fuzz-").append(seed.name), seed.bytes);
        // Each round starts again from the original seed, so damage does not pile up until nothing
        // parses.
        for (int round = 0; round < kRoundsPerSeed; ++round) exercise(dir, std::string("fuzz-").append(seed.name), mutate(seed.bytes, rng));
    }
}

TEST(MetadataFuzz, Iso6709NeverCrashes) {
    std::mt19937 rng(7);
    // Only characters that a position string can contain, so random strings get past the first
    // character more often.
    const std::string alphabet = "+-0123456789./CRS";
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 39, the empty string included.
        std::string s(rng() % 40, ' ');
        for (auto& c : s) c = alphabet[rng() % alphabet.size()];
        if (auto p = parse_iso6709(s)) {
            // Whatever the parser accepts must lie on the globe; a NaN would fail these
            // comparisons too.
            EXPECT_LE(std::fabs(p->lat), 90.0);
            EXPECT_LE(std::fabs(p->lon), 180.0);
        }
    }
}

}  // namespace
}  // namespace kestil::media
