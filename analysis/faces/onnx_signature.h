// A bounded reading of an ONNX model file's protobuf records: enough to tell a whole model from a
// truncated one or from other bytes, and to learn the graph's inputs and outputs with their element
// types and shapes. Nothing is allocated beyond the names and shapes it returns.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace kestil::faces {

inline constexpr std::int32_t kOnnxFloat = 1;  // TensorProto.DataType FLOAT

struct TensorSignature {
    std::string name;
    std::int32_t elem_type = 0;       // 0 when the model does not declare it
    std::vector<std::int64_t> dims;   // -1 for a dimension without a fixed positive size
};

struct ModelSignature {
    std::vector<TensorSignature> inputs;   // in declared order, initializers left out
    std::vector<TensorSignature> outputs;  // in declared order
};

// The error text says what is wrong: a record that runs past the end (a truncated file), a malformed
// record, or a model without IR version, graph or operator set.
Result<ModelSignature> read_onnx_signature(std::span<const std::uint8_t> bytes);

}  // namespace kestil::faces
