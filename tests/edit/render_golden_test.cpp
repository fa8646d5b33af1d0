// The geometry half of a render (red-eye, retouch, straighten, crop, sharpen, glow) on the
// golden sources, against the reference transcription's pictures and effect scales.
#include <gtest/gtest.h>

#include "edit/model/edit_reader.h"
#include "edit/render/decode_and_geometry.h"
#include "tests/support/kernel_goldens.h"

namespace kestil::edit {
namespace {

TEST(RenderGoldens, GeometryMatchesTheReference) {
    const auto cases = testing::kernel_golden_cases({"geometry"});
    ASSERT_GE(cases.size(), 3u);
    for (const auto& c : cases) {
        auto source = testing::load_golden_png(c["source"]);
        const auto expected = testing::load_golden_png(c["expected"]);
        ASSERT_GT(source.width, 0u);
        const auto edit = read_edit_value(c["edit"]);
        ASSERT_TRUE(edit.ok()) << c["name"];
        const auto out = apply_geometry(std::move(source), *edit, 0);
        ASSERT_TRUE(out.ok()) << c["name"];
        EXPECT_EQ(out->image.width, expected.width) << c["name"];
        EXPECT_EQ(out->image.height, expected.height) << c["name"];
        EXPECT_TRUE(out->image.pixels == expected.pixels) << c["name"];
        EXPECT_EQ(out->effect_scale, c["effect_scale"].get<double>()) << c["name"];
    }
}

}  // namespace
}  // namespace kestil::edit
