// A progressive JPEG decoded at 1/8 from its DC scans alone gives exactly the pixels of its full
// decode at 1/8, over scan scripts, sampling factors, restart intervals and colour models made by
// cjpeg and ImageMagick; streams of another shape are decoded whole, and damaged ones fail as the
// full decode fails.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <fstream>
#include <string>
#include <vector>

#include "media/imaging/jpeg_dc_scans.h"
#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/thumbnail_build.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/temp_dir.h"

namespace kestil::imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;

// TurboJPEG's own decode of the whole stream at 1/8: what the thumbnail road gave before.
Bytes full_decode_at_eighth(const Bytes& jpeg, int& width, int& height, std::string& error) {
    tjhandle h = tjInitDecompress();
    int subsamp = 0, colorspace = 0;
    Bytes out;
    if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &width, &height, &subsamp, &colorspace) == 0) {
        width = (width + 7) / 8;
        height = (height + 7) / 8;
        const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
        out.resize(static_cast<std::size_t>(width) * height * (cmyk ? 4 : 3));
        if (tjDecompress2(h, jpeg.data(), jpeg.size(), out.data(), width, 0, height, cmyk ? TJPF_CMYK : TJPF_RGB,
                          TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
            out.clear();
        if (cmyk && !out.empty()) {
            cmyk_to_rgb(out.data(), static_cast<std::uint64_t>(width) * height, true, out.data());
            out.resize(static_cast<std::size_t>(width) * height * 3);
        }
    }
    if (out.empty()) error = tjGetErrorStr2(h);
    tjDestroy(h);
    return out;
}

std::uint64_t fed_bytes(const JpegDcPlan& plan) {
    std::uint64_t n = 0;
    for (const auto& r : plan.ranges) n += r.size;
    return n;
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class JpegDcOnly : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(testing::tool_available("cjpeg")) << "cjpeg (libjpeg-turbo-progs) is needed";
        dir_ = new testing::TempDir;
        // A photo-like picture with odd sides, so edge blocks and padding rows count.
        ASSERT_TRUE(testing::run_tool({"convert", "-size", "300x200", "-seed", "7", "plasma:fractal", "-resize",
                                       "2101x1403!", "-attenuate", "0.4", "+noise", "Gaussian", "-depth", "8",
                                       dir_->file("source.ppm")}));
        ASSERT_TRUE(testing::run_tool({"convert", dir_->file("source.ppm"), "-colorspace", "Gray",
                                       dir_->file("gray.pgm")}));
        // DC by component with successive approximation, AC bands out of the usual order.
        write_text(dir_->file("split.scans"),
                   "0: 0 0 0 2; 1: 0 0 0 1; 2: 0 0 0 1;\n"
                   "0: 1 9 0 2; 2: 1 63 0 1; 1: 1 63 0 0; 0: 10 63 0 2;\n"
                   "0: 0 0 2 1; 0: 0 0 1 0; 2: 0 0 1 0; 1: 0 0 1 0;\n"
                   "0: 1 63 2 1; 2: 1 63 1 0; 0: 1 63 1 0;\n");
        // Luma AC never brought to its last bit: the full decode smooths such blocks.
        write_text(dir_->file("coarse.scans"), "0 1 2: 0 0 0 0; 0: 1 63 0 1; 1: 1 63 0 0; 2: 1 63 0 0;\n");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static std::string file(const std::string& name) { return dir_->file(name); }

    static Bytes cjpeg(const std::string& name, std::vector<std::string> options, const std::string& input = "source.ppm") {
        std::vector<std::string> args{"cjpeg", "-quality", "88"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-outfile", file(name), file(input)});
        EXPECT_TRUE(testing::run_tool(args)) << name;
        return testing::read_all(file(name));
    }

    static testing::TempDir* dir_;
};

testing::TempDir* JpegDcOnly::dir_ = nullptr;

TEST_F(JpegDcOnly, GivesThePixelsOfTheFullDecode) {
    struct Case {
        std::string name;
        std::vector<std::string> cjpeg;  // empty: made by ImageMagick below
        bool dc_only;                    // the DC-only road is taken
    };
    const std::vector<Case> cases = {
        {"420", {"-progressive"}, true},
        {"444", {"-progressive", "-sample", "1x1"}, true},
        {"422", {"-progressive", "-sample", "2x1"}, true},
        {"440", {"-progressive", "-sample", "1x2"}, true},
        {"411", {"-progressive", "-sample", "4x1"}, true},
        {"split-scans", {"-scans", file("split.scans"), "-sample", "2x2"}, true},
        {"split-scans-444", {"-scans", file("split.scans"), "-sample", "1x1"}, true},
        {"restart-rows", {"-progressive", "-restart", "1"}, true},
        {"restart-blocks", {"-progressive", "-restart", "7B", "-sample", "1x1"}, true},
        {"optimized", {"-progressive", "-optimize", "-sample", "2x1"}, true},
        {"gray", {"-progressive", "-grayscale"}, true},
        {"coarse", {"-scans", file("coarse.scans"), "-sample", "1x1"}, false},
        {"baseline", {}, false},
        {"im-plane", {}, true},
        {"im-cmyk", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes jpeg;
        if (c.name == "baseline") {
            jpeg = cjpeg("baseline.jpg", {"-sample", "2x2"});
        } else if (c.name == "im-plane") {
            ASSERT_TRUE(testing::run_tool({"convert", file("source.ppm"), "-interlace", "Plane", "-quality", "85",
                                           file("plane.jpg")}));
            jpeg = testing::read_all(file("plane.jpg"));
        } else if (c.name == "im-cmyk") {
            ASSERT_TRUE(testing::run_tool({"convert", file("source.ppm"), "-colorspace", "CMYK", "-interlace", "JPEG",
                                           file("cmyk.jpg")}));
            jpeg = testing::read_all(file("cmyk.jpg"));
        } else {
            jpeg = cjpeg(c.name + ".jpg", c.cjpeg, c.name == "gray" ? "gray.pgm" : "source.ppm");
        }
        ASSERT_FALSE(jpeg.empty());

        const auto plan = plan_dc_only_decode(jpeg);
        ASSERT_EQ(plan.has_value(), c.dc_only);
        // The AC scans of the DC-only components are left out: most of the file.
        if (plan) {
            EXPECT_LT(fed_bytes(*plan), jpeg.size() * 3 / 4);
        }

        int w = 0, h = 0;
        std::string error;
        const Bytes want = full_decode_at_eighth(jpeg, w, h, error);
        ASSERT_FALSE(want.empty()) << error;
        auto got = decode_jpeg_turbo(jpeg, 256);
        ASSERT_TRUE(got) << got.error().text();
        ASSERT_EQ(got->width, static_cast<std::uint32_t>(w));
        ASSERT_EQ(got->height, static_cast<std::uint32_t>(h));
        EXPECT_TRUE(got->pixels == want);
    }
}

// Damage the full decode refuses is refused on this road too, with the same data error, so the
// thumbnail is recorded as undecodable as before: a stream without its end marker on this road, a
// cut one or a damaged header of a left-out scan by the full decode.
TEST_F(JpegDcOnly, DamagedStreamsFailAsTheFullDecodeFails) {
    const Bytes whole = cjpeg("whole.jpg", {"-progressive"});
    const auto plan = plan_dc_only_decode(whole);
    ASSERT_TRUE(plan);
    // Offsets of the scan headers, to damage one.
    std::vector<std::size_t> scans;
    for (std::size_t i = 0; i + 5 < whole.size(); ++i)
        if (whole[i] == 0xFF && whole[i + 1] == 0xDA) scans.push_back(i);
    ASSERT_GE(scans.size(), 6u);
    const std::size_t luma_ac = scans[1];  // cjpeg's second scan: luma coefficients 1 to 5
    ASSERT_EQ(whole[luma_ac + 7], 1);      // spectral start 1

    struct Case {
        std::string name;
        Bytes bytes;
        bool planned;
    };
    Bytes cut_in_ac(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(luma_ac + 2000));
    Bytes no_end(whole.begin(), whole.end() - 2);
    Bytes bad_al = whole;
    bad_al[luma_ac + 9] = 0x0E;  // Ah 0, Al 14: no valid progression
    Bytes bogus_order = whole;
    bogus_order[luma_ac + 9] = 0x10;  // a refinement of bits never sent
    const std::vector<Case> cases = {
        {"cut inside a left-out scan", cut_in_ac, false},
        {"no end marker", no_end, true},
        {"invalid progression in a left-out scan", bad_al, false},
        {"refinement before its first scan", bogus_order, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan_dc_only_decode(c.bytes).has_value(), c.planned);
        int w = 0, h = 0;
        std::string full_error;
        EXPECT_TRUE(full_decode_at_eighth(c.bytes, w, h, full_error).empty());
        auto got = decode_jpeg_turbo(c.bytes, 256);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message(), full_error);
        EXPECT_EQ(classify_decode_error(c.bytes, got.error()), ThumbnailErrorClass::Undecodable);
    }
}

// The DC-only road holds two bytes a block for its DC-only components; a stream that turns out to
// need the whole decode grows the caller's share to the full coefficients first.
TEST_F(JpegDcOnly, ChargesWhatEachRoadHolds) {
    const Bytes jpeg = cjpeg("charge.jpg", {"-progressive", "-sample", "1x1"});
    const auto frame = scan_jpeg_frame(jpeg);
    ASSERT_TRUE(frame);
    const ScaleFactor eighth{1, 8};
    ASSERT_TRUE(takes_dc_only_road(*frame, eighth));
    const JpegHeader header{2101, 1403, TJSAMP_444, TJCS_YCbCr};
    const std::uint64_t compact = jpeg_decode_held_bytes(jpeg.size(), *frame, header, eighth, true);
    const std::uint64_t whole = jpeg_decode_held_bytes(jpeg.size(), *frame, header, eighth, false);
    EXPECT_LT(compact - jpeg.size(), (whole - jpeg.size()) / 20);

    ByteBudget budget(1ull << 30);
    {
        BudgetShare share(budget, compact);
        ASSERT_TRUE(decode_jpeg_turbo(jpeg, 256, &share));
        EXPECT_EQ(share.bytes(), compact);
    }
    Bytes refined = jpeg;  // the last scan made a refinement of bits never sent: decoded whole
    std::size_t last = 0;
    for (std::size_t i = 0; i + 1 < refined.size(); ++i)
        if (refined[i] == 0xFF && refined[i + 1] == 0xDA) last = i;
    refined[last + 2 + 2 + 1 + 2 * refined[last + 4] + 2] = 0x54;
    BudgetShare share(budget, compact);
    EXPECT_FALSE(decode_jpeg_turbo(refined, 256, &share));
    EXPECT_EQ(share.bytes(), whole);
    EXPECT_EQ(budget.held(), whole);
}

}  // namespace
}  // namespace kestil::imaging
