// Detector input and output decoding, candidate filtering and overlap suppression.
#include "analysis/faces/face_detection.h"

#include <algorithm>
#include <cmath>

#include "analysis/faces/face_image_sizes.h"

namespace kestil::faces {
namespace {

// Values per cell of cls, obj, bbox and kps.
constexpr std::array<std::uint64_t, 4> kValuesPerCell = {1, 1, 4, 10};

// Tests all fifteen floats of a candidate. Infinity can come from decode_candidates, where the
// exponential of a large size value overflows.
bool all_finite(const FaceCandidate& c) {
    for (float v : c.landmarks)
        if (!std::isfinite(v)) return false;
    return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.w) && std::isfinite(c.h) &&
           std::isfinite(c.score);
}

// The argument order matters: std::max returns its first argument when the comparison is false, so
// swapping the two would let NaN through.
float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }  // max(0, NaN) is 0

}  // namespace

// Built once, on the first call. The order is a contract: decode_candidates finds value k of
// stride si at index si * 4 + k, so both must change together.
const std::vector<std::string>& detector_output_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (int s : kDetectorStrides)
            for (const char* stem : {"cls", "obj", "bbox", "kps"}) out.push_back(std::string(stem) + "_" + std::to_string(s));
        return out;
    }();
    return names;
}

// The geometric mean, so one weak value pulls the score down: 0.9 and 0.8 give about 0.849 and
// pass the threshold, 0.9 and 0.7 give about 0.794 and do not.
float combined_score(float cls, float obj) { return std::sqrt(clamp01(cls) * clamp01(obj)); }

FloatTensor detector_tensor(const imaging::RgbImage& image, InputSize tensor) {
    // Negative sizes become 0 before the unsigned conversion, which would otherwise turn them into
    // huge ones.
    const auto W = static_cast<std::uint64_t>(std::max<std::int64_t>(tensor.width, 0));
    const auto H = static_cast<std::uint64_t>(std::max<std::int64_t>(tensor.height, 0));
    FloatTensor t;
    t.shape = {1, 3, static_cast<int>(H), static_cast<int>(W)};
    t.values.assign(3 * W * H, 0.0f);
    // The smaller of both sizes bounds the copy on either side. The picture is not scaled or
    // shifted, so detector coordinates need no correction back to the image.
    const std::uint64_t rows = std::min<std::uint64_t>(H, image.height);
    const std::uint64_t cols = std::min<std::uint64_t>(W, image.width);
    const std::uint64_t plane = W * H;
    for (std::uint64_t y = 0; y < rows; ++y) {
        const std::uint8_t* src = image.pixels.data() + y * image.width * 3;
        float* blue = t.values.data() + y * W;
        for (std::uint64_t x = 0; x < cols; ++x) {
            // The source pixel is red, green, blue and the planes run the other way round, so byte
            // 2 goes to the first plane.
            blue[x] = src[x * 3 + 2];
            blue[plane + x] = src[x * 3 + 1];
            blue[2 * plane + x] = src[x * 3];
        }
    }
    return t;
}

FaceResult<std::vector<FaceCandidate>> decode_candidates(std::span<const std::vector<float>> outputs,
                                                         InputSize tensor) {
    const auto& names = detector_output_names();
    // Checked first, because the loop indexes all twelve outputs by position.
    if (outputs.size() != names.size())
        return face_err(FaceError::other("the face detection model returned " + std::to_string(outputs.size()) +
                                          " outputs where " + std::to_string(names.size()) + " are needed"));
    std::vector<FaceCandidate> found;
    for (std::size_t si = 0; si < kDetectorStrides.size(); ++si) {
        const int s = kDetectorStrides[si];
        // Whole cells only: a 640 x 640 tensor at stride 8 has 80 x 80 = 6400 cells, so its bbox
        // output needs 25600 values.
        const auto cols = static_cast<std::uint64_t>(std::max<std::int64_t>(tensor.width / s, 0));
        const auto rows = static_cast<std::uint64_t>(std::max<std::int64_t>(tensor.height / s, 0));
        const std::uint64_t cells = rows * cols;
        for (std::size_t k = 0; k < kValuesPerCell.size(); ++k) {
            const std::vector<float>& out = outputs[si * 4 + k];
            // Runs for all four outputs of the stride before raw pointers are taken. Longer
            // outputs pass and their surplus is ignored.
            if (out.size() < cells * kValuesPerCell[k])
                return face_err(FaceError::other("the face detection model's output \"" + names[si * 4 + k] +
                                                 "\" holds " + std::to_string(out.size()) + " values where " +
                                                 std::to_string(cells * kValuesPerCell[k]) + " are needed"));
        }
        const float* cls = outputs[si * 4].data();
        const float* obj = outputs[si * 4 + 1].data();
        const float* bbox = outputs[si * 4 + 2].data();
        const float* kps = outputs[si * 4 + 3].data();
        const auto fs = static_cast<float>(s);
        for (std::uint64_t r = 0; r < rows; ++r) {
            for (std::uint64_t c = 0; c < cols; ++c) {
                // One cell index serves all four outputs: the 4 box values start at 4 * i and the
                // 10 landmark values at 10 * i.
                const std::uint64_t i = r * cols + c;
                const float score = combined_score(cls[i], obj[i]);
                if (score < kScoreThreshold) continue;
                const auto fc = static_cast<float>(c), fr = static_cast<float>(r);
                FaceCandidate cand;
                // The centre is an offset from the cell's index, in strides: 0.5 at column 10 and
                // stride 8 gives 84.
                const float cx = (bbox[4 * i] + fc) * fs;
                const float cy = (bbox[4 * i + 1] + fr) * fs;
                // Sizes are stored as logarithms: 2 at stride 8 gives about 59.1. The exponential
                // can still overflow to infinity or underflow to 0, and select_candidates removes
                // both.
                cand.w = std::exp(bbox[4 * i + 2]) * fs;
                cand.h = std::exp(bbox[4 * i + 3]) * fs;
                cand.x = cx - 0.5f * cand.w;
                cand.y = cy - 0.5f * cand.h;
                for (std::uint64_t k = 0; k < 5; ++k) {
                    cand.landmarks[2 * k] = (kps[10 * i + 2 * k] + fc) * fs;
                    cand.landmarks[2 * k + 1] = (kps[10 * i + 2 * k + 1] + fr) * fs;
                }
                cand.score = score;
                found.push_back(cand);
            }
        }
    }
    return found;
}

float overlap_ratio(const FaceCandidate& a, const FaceCandidate& b) {
    // Boxes that are apart give a negative extent. Without the 0, two negative extents would
    // multiply into a false overlap.
    const float iw = std::max(0.0f, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
    const float ih = std::max(0.0f, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
    const float inter = iw * ih;
    const float uni = a.w * a.h + b.w * b.h - inter;
    // Two 10 x 10 boxes shifted by 5 along one axis give 50 / 150, about 0.33, and count as the
    // same face; shifted by 6 they give 40 / 160 = 0.25 and both stay.
    return inter / uni;
}

std::vector<FaceCandidate> select_candidates(std::vector<FaceCandidate> candidates) {
    // Must come before the sort, since a NaN score would break the ordering the comparison has to
    // provide.
    std::erase_if(candidates, [](const FaceCandidate& c) { return !all_finite(c) || c.w <= 0 || c.h <= 0; });
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const FaceCandidate& a, const FaceCandidate& b) { return a.score > b.score; });
    std::vector<FaceCandidate> kept;
    for (const auto& cand : candidates) {
        // Compares with kept candidates only: one that overlaps nothing but an already removed box
        // survives. The list starts empty, so the best score is kept.
        const bool clear = std::all_of(kept.begin(), kept.end(), [&](const FaceCandidate& earlier) {
            return overlap_ratio(earlier, cand) < kOverlapThreshold;  // NaN removes too
        });
        if (clear) kept.push_back(cand);
    }
    return kept;
}

FaceResult<std::vector<FaceCandidate>> detect_face_candidates(FaceNetwork& detector,
                                                              const imaging::RgbImage& detector_image,
                                                              std::optional<InputSize> fixed_input) {
    // The same size must shape the tensor and decode the outputs, otherwise the cell grid would
    // not match the values.
    const InputSize size = detector_tensor_size({detector_image.width, detector_image.height}, fixed_input);
    auto outputs = detector.run(kDetectorInputName, detector_tensor(detector_image, size), detector_output_names());
    if (!outputs) return face_err(std::move(outputs).error());
    auto candidates = decode_candidates(*outputs, size);
    if (!candidates) return candidates;
    return select_candidates(std::move(candidates).value());
}

}  // namespace kestil::faces
