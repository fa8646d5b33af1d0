// Face detection: the detector's input tensor, its twelve grid outputs turned into candidate faces,
// and the choice of the best non-overlapping ones. All arithmetic in 32-bit floats, in the detector
// image's pixels.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/faces/face_error.h"
#include "analysis/faces/face_network.h"
#include "media/imaging/rgb_image.h"

namespace kestil::faces {

inline constexpr std::array<int, 3> kDetectorStrides = {8, 16, 32};
inline constexpr float kScoreThreshold = 0.8f;
inline constexpr float kOverlapThreshold = 0.3f;
inline constexpr const char* kDetectorInputName = "input";

struct FaceCandidate {
    std::array<float, 10> landmarks{};  // x0, y0, ..., x4, y4: landmark k maps onto template point k
    float x = 0, y = 0, w = 0, h = 0;   // left, top, width, height
    float score = 0;
};

// "cls_8", "obj_8", "bbox_8", "kps_8", then the same for 16 and 32.
const std::vector<std::string>& detector_output_names();

// sqrt(clamp01(cls) * clamp01(obj)); a NaN counts as 0.
float combined_score(float cls, float obj);

// [1, 3, H, W]: blue, green, red planes of the 0..255 values, the image at the top-left, zeros elsewhere,
// cut off where the tensor is smaller than the image.
FloatTensor detector_tensor(const imaging::RgbImage& image, InputSize tensor);

// The cells that pass the score threshold, stride 8 first, each grid row by row. `outputs` holds the
// twelve outputs in detector_output_names() order; an output shorter than the grid of a W x H tensor
// needs is an error, never read past.
FaceResult<std::vector<FaceCandidate>> decode_candidates(std::span<const std::vector<float>> outputs,
                                                         InputSize tensor);

// Intersection over union; the union is the earlier box's area plus the later one's minus the overlap.
float overlap_ratio(const FaceCandidate& earlier, const FaceCandidate& later);

// Drops candidates with a value that is not finite or a box without area, sorts the rest by score
// (stable: ties keep grid order) and keeps each one whose overlap with every kept one is below 0.3.
std::vector<FaceCandidate> select_candidates(std::vector<FaceCandidate> candidates);

// Runs the detector over the detector image and returns the selected candidates.
FaceResult<std::vector<FaceCandidate>> detect_face_candidates(FaceNetwork& detector,
                                                              const imaging::RgbImage& detector_image,
                                                              std::optional<InputSize> fixed_input);

}  // namespace kestil::faces
