// Every kernel against the pictures the reference transcription (make_goldens.py) made,
// byte for byte, on every instruction set this processor runs.
#include <gtest/gtest.h>

#include "media/geometry/crop.h"
#include "media/geometry/red_eye.h"
#include "media/geometry/retouch.h"
#include "media/geometry/straighten.h"
#include "media/kernels/focus.h"
#include "media/kernels/gaussian_blur.h"
#include "media/kernels/unsharp_glow.h"
#include "tests/support/kernel_goldens.h"

namespace kestil::media {
namespace {

using imaging::RgbImage;
using nlohmann::json;

// Replays recorded cases: each JSON case names an operation, its parameters, a source picture and
// the expected result. The test loads both pictures once, then calls this function for each
// supported instruction set and compares size and bytes. The image comes in by value, so the
// kernels may work in place while the loaded source stays intact for the next instruction set.
RgbImage run_case(const json& c, RgbImage img, Isa isa) {
    const std::string op = c["op"];
    if (op == "red_eye") {
        for (const auto& s : c["spots"]) remove_red_eye(img.pixels, img.width, img.height, {s[0], s[1], s[2], s[3]});
    } else if (op == "retouch") {
        // Spots are applied one after another to the same pixels, so a later spot can copy what an
        // earlier one wrote. Their order in the case is part of the expected result.
        for (const auto& s : c["spots"]) retouch_spot(img.pixels, img.width, img.height, {s[0], s[1], s[2], s[3], s[4]});
    } else if (op == "crop") {
        const auto rect = crop_rect(img.width, img.height, c["crop"].get<std::array<double, 4>>());
        // The copy needs the old width and height to find its rows, so the size fields change only
        // afterwards.
        img.pixels = copy_rect(img.pixels, img.width, img.height, rect);
        img.width = rect.width();
        img.height = rect.height();
    } else if (op == "straighten") {
        img.pixels = straighten(img.pixels, img.width, img.height, c["degrees"], PixelRect{0, 0, img.width, img.height}, isa);
    } else if (op == "blur") {
        img.pixels = gaussian_blur(img.pixels, img.width, img.height, c["sigma"], isa).to_vector();
    } else if (op == "unsharp") {
        // The blur is taken from the untouched pixels before they are sharpened in place.
        const auto blurred = gaussian_blur(img.pixels, img.width, img.height, c["sigma"], isa);
        unsharp_rows(img.pixels, blurred, static_cast<float>(c["amount"].get<double>()), isa);
    } else if (op == "glow") {
        const auto blurred = gaussian_blur(img.pixels, img.width, img.height, c["sigma"], isa);
        glow_blend_rows(img.pixels, blurred, static_cast<float>(c["k"].get<double>()), isa);
    } else if (op == "focus") {
        FocusParams f;
        f.kind = focus_kind(c["kind"].get<std::string>());
        f.x = c["x"];
        f.y = c["y"];
        f.size = c["size"];
        f.amount = c["amount"];
        // A case without a colour keeps the default of FocusParams.
        if (c.contains("color")) f.color = c["color"].get<std::array<double, 3>>();
        apply_focus(img.pixels, img.width, img.height, f, c["effect_scale"], isa);
    } else {
        ADD_FAILURE() << "unknown op " << op;
    }
    return img;
}

TEST(KernelGoldens, EveryCaseMatchesTheReferenceOnEveryInstructionSet) {
    const auto cases = testing::kernel_golden_cases(
        {"red_eye", "retouch", "crop", "straighten", "blur", "unsharp", "glow", "focus"});
    // A lower bound on the count, so that a missing or shortened case list fails here and does not
    // pass through an empty loop.
    ASSERT_GE(cases.size(), 20u);
    for (const auto& c : cases) {
        const RgbImage source = testing::load_golden_png(c["source"]);
        const RgbImage expected = testing::load_golden_png(c["expected"]);
        ASSERT_GT(source.width, 0u) << c["source"];
        ASSERT_GT(expected.width, 0u) << c["expected"];
        for (Isa isa : {Isa::scalar, Isa::sse2, Isa::avx2}) {
            if (!isa_supported(isa)) continue;
            const RgbImage out = run_case(c, source, isa);
            EXPECT_EQ(out.width, expected.width) << c["name"];
            EXPECT_EQ(out.height, expected.height) << c["name"];
            // Exact equality without tolerance: one differing byte fails the case, and the message
            // names the instruction set that produced it.
            EXPECT_TRUE(out.pixels == expected.pixels) << c["name"] << " on " << isa_name(isa);
        }
    }
}

}  // namespace
}  // namespace kestil::media
