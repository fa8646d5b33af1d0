// The sizes a photo goes through in face analysis: decoded, brought to a 1280-pixel long side (the
// working size), turned upright (the analysis image), fitted into 640 pixels (the detector image) and
// placed at the top-left of the detector's input tensor.
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/faces/face_network.h"
#include "media/imaging/resize.h"

namespace kestil::faces {

inline constexpr std::uint32_t kAnalysisLongSide = 1280;
inline constexpr std::uint32_t kDetectorLongSide = 640;
inline constexpr std::int64_t kTensorAlignment = 32;

struct FaceImageSizes {
    imaging::Size working;   // before orientation
    imaging::Size analysis;  // upright: Wa x Ha
    imaging::Size detector;  // wf x hf
    InputSize tensor;        // W x H
};

// The fixed input size when the model has one, else the detector image rounded up to multiples of 32.
InputSize detector_tensor_size(imaging::Size detector, std::optional<InputSize> fixed);

FaceImageSizes plan_face_image_sizes(std::uint32_t width, std::uint32_t height, std::uint16_t orientation,
                                     std::optional<InputSize> fixed);

}  // namespace kestil::faces
