// A bounded mutation run over every decoder: a fixed number of deterministic mutations of a small
// valid file per format. Every input must come back as a picture or an error value; a crash, a hang
// or (in the sanitizer build) a memory error fails the run.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "media/imaging/camera_raw.h"
#include "media/imaging/decode_image.h"
#include "media/imaging/decoders.h"
#include "media/imaging/exif_orientation.h"
#include "media/imaging/jpeg_markers.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/media_format.h"
#include "media/imaging/render_media.h"
#include "media/imaging/thumbnail_build.h"
#include "tests/support/dng_writer.h"
#include "tests/support/image_fixtures.h"

namespace kestil::imaging {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

// Applies to each of the 13 seeds, which makes 5,200 mutated inputs per run; raising it lengthens
// the run in proportion.
constexpr int kMutationsPerSeed = 400;

// Selects the branch in exercise(). Content covers several formats under one fixed .png name,
// while Tga and Psd pass a file name with their own extension.
enum class Decoder { Jpeg, Content, Tga, Psd, Heif, Raw };

// The name does double duty: seed_bytes() picks the recipe by it, and the test's name is derived
// from it.
struct Seed {
    const char* name;
    Decoder decoder;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Seed.
// Without it, failures would show the struct as raw bytes.
void PrintTo(const Seed& c, std::ostream* os) { *os << c.name; }

// A name that matches none of the comparisons falls through to the DNG at the end. That is how
// "seed.dng" is made, and a misspelt name would end up there too.
Bytes seed_bytes(const std::string& name) {
    const std::string plasma = "-size 48x40 plasma:fractal -seed 11";
    if (name == "seed.jpg") return read_bytes(convert_fixture(name, plasma + " -quality 80"));
    // Orientation 6 gives the mutations an EXIF block to damage, besides the progressive scans.
    if (name == "seed-progressive.jpg") return read_bytes(with_orientation(name, convert_fixture("seed-p0.jpg", plasma + " -interlace JPEG"), 6));
    if (name == "seed.png") return read_bytes(convert_fixture(name, plasma + " -interlace PNG"));
    if (name == "seed-palette.png") return read_bytes(convert_fixture(name, plasma + " -colors 16"));
    if (name == "seed.gif") return read_bytes(convert_fixture(name, plasma));
    if (name == "seed.webp") return read_bytes(convert_fixture(name, plasma + " -quality 70"));
    if (name == "seed-lossless.webp") return read_bytes(convert_fixture(name, plasma + " -define webp:lossless=true"));
    if (name == "seed.bmp") return read_bytes(convert_fixture(name, plasma));
    if (name == "seed.tga") return read_bytes(convert_fixture(name, plasma + " -compress RLE"));
    if (name == "seed.psd") return read_bytes(convert_fixture(name, plasma + " -type TrueColor -depth 8"));
    if (name == "seed.heic") return read_bytes(make_fixture(name, "heif-enc -q 50 -o {out} '" + convert_fixture("seed-heic.png", plasma, "PNG24:") + "'"));
    DngLayout layout;
    layout.width = 32;
    layout.height = 24;
    // This variant adds an embedded JPEG and an orientation to the plain raw layout, so that
    // mutations can also hit the preview's data and the fields describing it.
    if (name == "seed-preview.dng") {
        layout.preview_jpeg = read_bytes(convert_fixture("seed-preview.jpg", "-size 16x12 xc:red"));
        layout.preview_width = 16;
        layout.preview_height = 12;
        layout.orientation = 8;
    }
    return make_dng(layout);
}

// One to four edits, half of them inside the first 256 bytes where the headers live.
Bytes mutate(const Bytes& seed, std::mt19937& rng) {
    Bytes out = seed;
    // The empty case is handled apart because n - 1 would wrap around to the largest size_t.
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    // Captures out by reference, so it follows the size as edits shrink or grow the data. The
    // result is a valid index only while out isn't empty.
    auto position = [&]() { return (rng() & 1) ? pick(std::min<std::size_t>(out.size(), 256)) : pick(out.size()); };
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Truncation and deletion can remove everything, and the other edits index into the data, so
    // an empty result ends the loop early.
    for (int e = 0; e < edits && !out.empty(); ++e) {
        switch (rng() % 7) {
            case 0: out[position()] ^= std::uint8_t(1u << (rng() % 8)); break;
            case 1: {
                static constexpr std::uint8_t kValues[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
                out[position()] = kValues[rng() % 6];
                break;
            }
            case 2: {  // a large 16- or 32-bit field
                const std::size_t at = position();
                // Writes FF FF FF FF or 7F FF FF FF, the largest unsigned and the largest signed
                // big-endian value, and stops at the end of the data.
                for (std::size_t k = 0; k < 4 && at + k < out.size(); ++k) out[at + k] = (k == 0 && (rng() & 1)) ? 0x7F : 0xFF;
                break;
            }
            // The new size is below the old one, so at least one byte goes; size 0 is possible.
            case 3: out.resize(pick(out.size())); break;
            case 4: {  // repeat a run
                const std::size_t at = pick(out.size());
                const std::size_t len = std::min<std::size_t>(out.size() - at, 1 + rng() % 64);
                // The run is copied out first because a vector must not be given a range of its
                // own elements to insert.
                const Bytes run(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(at + len));
                out.insert(out.begin() + std::ptrdiff_t(position()), run.begin(), run.end());
                break;
            }
            case 5: {  // delete a run
                const std::size_t at = pick(out.size());
                // The start lies inside the data, so the length is at least 1 and at most 64, cut
                // short at the end.
                const std::size_t len = std::min<std::size_t>(out.size() - at, 1 + rng() % 64);
                out.erase(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(at + len));
                break;
            }
            default: out[position()] = std::uint8_t(rng()); break;
        }
    }
    return out;
}

// Runs the decoder road of the format, and the byte readers every file meets.
void exercise(Decoder decoder, const Bytes& bytes) {
    (void)sniff_media_format(bytes);
    (void)looks_like_html(bytes);
    (void)read_exif_orientation(bytes);
    // The result type needs an initial value; each branch of the switch replaces this one.
    ImageResult<RgbImage> picture = image_err(ImageErrorKind::Message, "");
    switch (decoder) {
        case Decoder::Jpeg:
            (void)scan_jpeg_frame(bytes);
            (void)downscale_jpeg(bytes, 8);
            picture = decode_jpeg_turbo(bytes, 256);
            break;
        case Decoder::Content: picture = decode_image_file(bytes, "/fuzz/picture.png"); break;
        case Decoder::Tga: picture = decode_image_file(bytes, "/fuzz/picture.tga"); break;
        case Decoder::Psd: picture = decode_image_file(bytes, "/fuzz/picture.psd"); break;
        case Decoder::Heif: picture = decode_heif(bytes); break;
        case Decoder::Raw: picture = camera_raw_picture_from_bytes(bytes, 64); break;
    }
    if (picture) {
        // Widening to size_t before multiplying keeps large dimensions from wrapping in 32 bits. A
        // buffer of the wrong size must be caught here, before the thumbnail step reads it.
        ASSERT_EQ(picture->pixels.size(), std::size_t{picture->width} * picture->height * 3);
        (void)make_thumbnail_jpeg(std::move(picture).value(), read_exif_orientation(bytes));
    } else {
        (void)classify_decode_error(bytes, picture.error());
        // An error that wraps another one must still have a text to show.
        ASSERT_FALSE(picture.error().text().empty() && picture.error().chain().size() > 1);
    }
}

class DecoderFuzz : public ::testing::TestWithParam<Seed> {};

TEST_P(DecoderFuzz, MutatedInputsComeBackAsValues) {
    const Seed& seed = GetParam();
    const Bytes original = seed_bytes(seed.name);
    ASSERT_FALSE(original.empty());
    // The intact file goes through first, so a failure here points to the seed or the decoder and
    // not to a mutation.
    exercise(seed.decoder, original);
    // Mixing in the name gives the seeds different sequences. The generator runs on through the
    // loop, so reproducing mutation 37 means replaying the 37 before it.
    std::mt19937 rng(20240601u + static_cast<unsigned>(std::hash<std::string>{}(seed.name) & 0xFFFF));
    for (int i = 0; i < kMutationsPerSeed; ++i) {
        // Each mutation starts from the original, so damage doesn't pile up from round to round.
        const Bytes input = mutate(original, rng);
        SCOPED_TRACE("mutation " + std::to_string(i));
        exercise(seed.decoder, input);
        // A fatal assertion inside exercise() returns only from that function, so the loop has to
        // check for it and stop.
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderFuzz,
                         ::testing::Values(Seed{"seed.jpg", Decoder::Jpeg}, Seed{"seed-progressive.jpg", Decoder::Jpeg},
                                           Seed{"seed.png", Decoder::Content}, Seed{"seed-palette.png", Decoder::Content},
                                           Seed{"seed.gif", Decoder::Content}, Seed{"seed.webp", Decoder::Content},
                                           Seed{"seed-lossless.webp", Decoder::Content}, Seed{"seed.bmp", Decoder::Content},
                                           Seed{"seed.tga", Decoder::Tga}, Seed{"seed.psd", Decoder::Psd},
                                           Seed{"seed.heic", Decoder::Heif}, Seed{"seed.dng", Decoder::Raw},
                                           Seed{"seed-preview.dng", Decoder::Raw}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, and they must be unique: "seed-preview.dng"
                             // becomes "seed_preview_dng".
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 // std::isalnum is undefined for negative values, which a plain
                                 // char may hold, hence the cast.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace kestil::imaging
