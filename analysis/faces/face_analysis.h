// Face analysis of one encoded photo: content checks, decoding, a 1280-pixel upright analysis image,
// detection on a 640-pixel version, and alignment and embedding of every face kept. Keeps no state and
// runs on the calling thread; the first failure ends it and nothing partial is returned.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/faces/face_detection.h"
#include "analysis/faces/face_error.h"
#include "analysis/faces/face_network.h"
#include "media/imaging/rgb_image.h"

namespace kestil::faces {

// Faces narrower than this many pixels of the analysis image are not reported.
inline constexpr float kMinFaceWidth = 40.0f;

struct DetectedFace {
    // Left, top, width, height as fractions of the upright photo's width and height; not clamped.
    std::array<float, 4> bbox{};
    std::vector<float> embedding;  // unit length
};

struct AnalysisImages {
    imaging::RgbImage analysis;  // upright, 1280 on the long side
    imaging::RgbImage detector;  // the analysis image fitted into 640
};

// The content checks (PhotoNotImageHtml, PhotoNotImageData), decoding (TurboJPEG's error as it is for
// a JPEG, face.image_decode_failed with the decoder's error as cause otherwise), the working size, the
// orientation and the detector image.
FaceResult<AnalysisImages> prepare_analysis_images(std::span<const std::uint8_t> data, std::uint16_t orientation);

// Candidates (in detector-image pixels, in score order) to faces: too narrow ones and ones whose scaled
// landmarks are not finite are passed over, the rest aligned and embedded.
FaceResult<std::vector<DetectedFace>> faces_from_candidates(FaceNetwork& recognizer, const AnalysisImages& images,
                                                            std::span<const FaceCandidate> candidates);

// The faces on the photo in descending order of detection score; an empty list when there is none.
FaceResult<std::vector<DetectedFace>> analyze_faces_in_image(FaceEngine& engine, std::span<const std::uint8_t> data,
                                                             std::uint16_t orientation);

}  // namespace kestil::faces
