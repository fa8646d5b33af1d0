// Recognizer run and normalisation.
#include "analysis/faces/face_embedding.h"

#include <cmath>
#include <limits>

#include "analysis/faces/face_alignment.h"
#include "common/i18n.h"

namespace kestil::faces {
namespace {

// Produces the unit-length embedding of one face. embed_face fits the landmarks, samples the
// aligned square, runs the recognizer and passes its output to normalize_embedding. The result has
// three outcomes: an error, an empty optional that drops the face, or the vector.
FaceError normalization_failed() { return FaceError::other(i18n::LocalText::of("face.embedding_normalization_failed")); }

}  // namespace

FaceResult<std::optional<std::vector<float>>> normalize_embedding(std::span<const float> values) {
    if (values.empty()) return face_err(normalization_failed());
    float sum = 0;
    for (float v : values) {
        if (!std::isfinite(v)) return face_err(normalization_failed());
        sum += v * v;
    }
    const float norm = std::sqrt(sum);
    // Finite values can still overflow the sum of squares, so the norm is tested again; the
    // negated comparison also refuses an all-zero output. For 3 and 4 the norm is 5 and the result
    // 0.6 and 0.8.
    if (!(norm > std::numeric_limits<float>::epsilon()) || !std::isfinite(norm)) return face_err(normalization_failed());
    std::vector<float> unit;
    unit.reserve(values.size());
    for (float v : values) {
        const float q = v / norm;
        if (!std::isfinite(q)) return std::optional<std::vector<float>>{};
        unit.push_back(q);
    }
    return std::optional<std::vector<float>>(std::move(unit));
}

FaceResult<std::optional<std::vector<float>>> embed_face(FaceNetwork& recognizer, const imaging::RgbImage& image,
                                                         const std::array<float, 10>& landmarks) {
    // Aligning first means that bad landmarks are reported before the model's signature is looked
    // at or the network is run.
    auto map = estimate_similarity(landmarks);
    if (!map) return face_err(std::move(map).error());
    const ModelSignature& sig = recognizer.signature();
    if (sig.inputs.empty() || sig.outputs.empty())
        return face_err(FaceError::other("the face recognition model declares no input or no output"));
    FloatTensor tensor{{1, 3, kAlignedSide, kAlignedSide}, sample_aligned_face(image, *map)};
    // Only one output is requested, which is why the front of the result is the embedding.
    const std::string first_output[] = {sig.outputs.front().name};
    auto outputs = recognizer.run(sig.inputs.front().name, tensor, first_output);
    if (!outputs) return face_err(std::move(outputs).error());
    if (outputs->empty()) return face_err(FaceError::other("the face recognition model returned no output"));
    return normalize_embedding(outputs->front());
}

}  // namespace kestil::faces
