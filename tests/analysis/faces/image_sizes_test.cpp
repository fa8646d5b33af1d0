// The sizes a photo passes through: working size, upright analysis image, detector image and tensor.
#include <gtest/gtest.h>

#include "analysis/faces/face_image_sizes.h"

namespace kestil::faces {
namespace {

TEST(FaceImageSizes, Table) {
    struct Case {
        std::uint32_t w, h;
        std::uint16_t orientation;
        std::optional<InputSize> fixed;
        std::uint32_t wa, ha, wf, hf;
        std::int64_t tw, th;
    };
    const Case cases[] = {
        {100, 50, 1, std::nullopt, 1280, 640, 640, 320, 640, 320},       // small photos are enlarged
        {1000, 427, 1, std::nullopt, 1280, 547, 640, 274, 640, 288},     // 546.56 and 273.5 round up
        {4000, 3000, 6, std::nullopt, 960, 1280, 480, 640, 480, 640},    // turned sideways
        {4000, 3000, 8, std::nullopt, 960, 1280, 480, 640, 480, 640},
        {4000, 3000, 3, std::nullopt, 1280, 960, 640, 480, 640, 480},
        {5000, 10, 1, std::nullopt, 1280, 3, 640, 2, 640, 32},           // never below one pixel
        {10, 5000, 1, std::nullopt, 3, 1280, 2, 640, 32, 640},
        {1000, 427, 1, InputSize{640, 640}, 1280, 547, 640, 274, 640, 640},
        {3000, 4000, 1, InputSize{320, 320}, 960, 1280, 480, 640, 320, 320},  // a smaller fixed input cuts off
        {1280, 1280, 9, std::nullopt, 1280, 1280, 640, 640, 640, 640},   // unknown orientation: as stored
    };
    for (const Case& c : cases) {
        const FaceImageSizes s = plan_face_image_sizes(c.w, c.h, c.orientation, c.fixed);
        const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h) + " o" + std::to_string(c.orientation);
        EXPECT_EQ(s.analysis.width, c.wa) << label;
        EXPECT_EQ(s.analysis.height, c.ha) << label;
        EXPECT_EQ(s.detector.width, c.wf) << label;
        EXPECT_EQ(s.detector.height, c.hf) << label;
        EXPECT_EQ(s.tensor.width, c.tw) << label;
        EXPECT_EQ(s.tensor.height, c.th) << label;
    }
}

}  // namespace
}  // namespace kestil::faces
