// What face analysis asks of a model: run one float tensor and hand back named float outputs. The
// face run lends analysis a FaceEngine, one detector and one recognizer, made for its own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/faces/face_error.h"
#include "analysis/faces/onnx_signature.h"

namespace kestil::faces {

struct FloatTensor {
    std::vector<int> shape;     // e.g. {1, 3, H, W}
    std::vector<float> values;  // row-major, the product of the shape's dimensions
};

class FaceNetwork {
public:
    virtual ~FaceNetwork() = default;

    // The model's declared inputs and outputs.
    virtual const ModelSignature& signature() const = 0;

    // Feeds `input` to the declared input `input_name` and returns the requested outputs flattened, in
    // the order asked. An input or output the model does not declare, or an output it does not declare
    // as 32-bit float, is an error. The values are copies: a later run does not change them.
    virtual FaceResult<std::vector<std::vector<float>>> run(std::string_view input_name, const FloatTensor& input,
                                                             std::span<const std::string> outputs) = 0;
};

struct InputSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Not shared between threads: each run thread makes its own.
struct FaceEngine {
    std::unique_ptr<FaceNetwork> detector;
    std::unique_ptr<FaceNetwork> recognizer;
    // Set when the detector's first input has fixed positive height and width (its third and fourth
    // dimensions); absent when they are dynamic.
    std::optional<InputSize> detector_input_size;
};

}  // namespace kestil::faces
