// Networks with answers chosen by the test: a detector that declares the twelve grid outputs and a
// recognizer with a fixed output, to reach the cases a real model would not produce.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/faces/face_detection.h"
#include "analysis/faces/face_network.h"

namespace kestil::faces::testing {

// The fake checks nothing: the input name and output names a caller passes are never compared with
// the signature, so a test can declare one thing and answer another. Its records are plain members
// without a lock, which means one instance belongs to one thread at a time.
class FakeNetwork final : public FaceNetwork {
public:
    using Answer = std::function<FaceResult<std::vector<std::vector<float>>>(const FloatTensor&,
                                                                             std::span<const std::string>)>;
    FakeNetwork(ModelSignature signature, Answer answer) : signature_(std::move(signature)), answer_(std::move(answer)) {}

    const ModelSignature& signature() const override { return signature_; }
    FaceResult<std::vector<std::vector<float>>> run(std::string_view input_name, const FloatTensor& input,
                                                     std::span<const std::string> outputs) override {
        // The call is recorded before the answer is made, so a test can still inspect the input
        // after an answer that failed.
        ++runs;
        last_input_name = std::string(input_name);
        last_input = input;
        return answer_(input, outputs);
    }

    int runs = 0;
    std::string last_input_name;
    FloatTensor last_input;

private:
    ModelSignature signature_;
    Answer answer_;
};

// Without dims the entry declares just a name and the float type.
inline TensorSignature float_tensor(std::string name, std::vector<std::int64_t> dims = {}) {
    return {std::move(name), kOnnxFloat, std::move(dims)};
}

// The twelve outputs of a W x H tensor, all zero, with cells to set.
struct GridOutputs {
    // Four outputs are added per stride, with 1, 1, 4 and 10 floats per cell. At 640 x 640 and
    // stride 8 there are 80 x 80 = 6400 cells, so they hold 6400, 6400, 25600 and 64000 floats.
    explicit GridOutputs(InputSize size) : tensor(size) {
        for (int s : kDetectorStrides) {
            const auto cells = static_cast<std::size_t>((size.width / s) * (size.height / s));
            for (std::size_t per : {1, 1, 4, 10}) outputs.emplace_back(cells * per, 0.0f);
        }
    }
    void set(int stride, int row, int col, float cls, float obj, std::array<float, 4> bbox,
             std::array<float, 10> kps = {}) {
        // Finds the group of four outputs, then the cell row by row. With a 640 wide tensor,
        // stride 16, row 2 and col 3 there are 40 columns, so i = 83: cls goes to outputs[4][83],
        // the box starts at outputs[6][332] and the points at outputs[7][830].
        const std::size_t si = stride == 8 ? 0 : stride == 16 ? 1 : 2;
        const auto cols = static_cast<std::size_t>(tensor.width / stride);
        const std::size_t i = static_cast<std::size_t>(row) * cols + static_cast<std::size_t>(col);
        outputs[si * 4][i] = cls;
        outputs[si * 4 + 1][i] = obj;
        for (std::size_t k = 0; k < 4; ++k) outputs[si * 4 + 2][4 * i + k] = bbox[k];
        for (std::size_t k = 0; k < 10; ++k) outputs[si * 4 + 3][10 * i + k] = kps[k];
    }
    InputSize tensor;
    std::vector<std::vector<float>> outputs;
};

// A detector answering `grid` whatever its input.
inline std::unique_ptr<FakeNetwork> fake_detector(GridOutputs grid) {
    // Height and width are declared as -1, so no input size is fixed. Since the input is ignored,
    // the grid must be built for the tensor size that the test's photo will lead to.
    ModelSignature sig;
    sig.inputs.push_back(float_tensor("input", {1, 3, -1, -1}));
    for (const auto& name : detector_output_names()) sig.outputs.push_back(float_tensor(name));
    // The grid is captured by value, so each run returns the same numbers.
    return std::make_unique<FakeNetwork>(sig, [grid](const FloatTensor&, std::span<const std::string>) {
        return FaceResult<std::vector<std::vector<float>>>(grid.outputs);
    });
}

// A recognizer answering `values` as its first output.
inline std::unique_ptr<FakeNetwork> fake_recognizer(std::vector<float> values) {
    ModelSignature sig;
    sig.inputs.push_back(float_tensor("data", {1, 3, 112, 112}));
    // The declared width follows the values given, so signature and answer agree for a vector of
    // any length.
    sig.outputs.push_back(float_tensor("fc1", {1, static_cast<std::int64_t>(values.size())}));
    return std::make_unique<FakeNetwork>(sig, [values](const FloatTensor&, std::span<const std::string>) {
        return FaceResult<std::vector<std::vector<float>>>(std::vector<std::vector<float>>{values});
    });
}

}  // namespace kestil::faces::testing
