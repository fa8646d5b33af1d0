// Size planning of face analysis.
#include "analysis/faces/face_image_sizes.h"

namespace kestil::faces {
namespace {

// Derives the sizes in a chain where each step uses the one before, so the assignments must keep
// their order. Rounding up works on integers that are not negative: 427 to a multiple of 32 is 458
// / 32 * 32 = 448.
std::int64_t round_up(std::int64_t v, std::int64_t m) { return (v + m - 1) / m * m; }

// EXIF orientations 5 to 8 include a quarter turn; any other value keeps width and height.
bool turns_sideways(std::uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace

InputSize detector_tensor_size(imaging::Size detector, std::optional<InputSize> fixed) {
    if (fixed) return *fixed;
    return {round_up(detector.width, kTensorAlignment), round_up(detector.height, kTensorAlignment)};
}

FaceImageSizes plan_face_image_sizes(std::uint32_t width, std::uint32_t height, std::uint16_t orientation,
                                     std::optional<InputSize> fixed) {
    FaceImageSizes s;
    s.working = imaging::scaled_size(width, height, kAnalysisLongSide);
    // With orientation 6, a working size of 1280 x 960 becomes 960 x 1280.
    s.analysis = turns_sideways(orientation) ? imaging::Size{s.working.height, s.working.width} : s.working;
    s.detector = imaging::scaled_size(s.analysis.width, s.analysis.height, kDetectorLongSide);
    s.tensor = detector_tensor_size(s.detector, fixed);
    return s;
}

}  // namespace kestil::faces
