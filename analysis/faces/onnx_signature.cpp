// Protobuf wire format, read record by record: every length is checked against what is left before
// it is used, and only the records the signature needs are entered (the graph, its inputs, outputs and
// initializer names, and their types and shapes); everything else is stepped over whole.
#include "analysis/faces/onnx_signature.h"

#include <algorithm>
#include <unordered_set>

namespace kestil::faces {
namespace {

// Extracts the names, element types and shapes of a model's inputs and outputs from its raw bytes.
// FieldReader takes fields off one message, walk hands each to a callback, and a nested message is
// read by walking the field's bytes again, from the model through the graph down to single
// dimensions. Errors are pointers to constant texts with null for success, and the first one ends
// every enclosing walk. Spans point into the caller's bytes; the names in the result are copies.
constexpr const char* kTruncated = "truncated: a record runs past the end of the file";
constexpr const char* kMalformed = "not an ONNX model: malformed record";

// Protobuf's wire types, found in the low three bits of a field's key.
enum class Wire : std::uint8_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

struct Field {
    std::uint32_t number = 0;
    Wire wire = Wire::Varint;
    std::uint64_t value = 0;             // varint fields
    // A view into the message, valid only as long as the model's bytes are.
    std::span<const std::uint8_t> bytes;  // length-delimited fields
};

// Reads fields off the front of a message. A failure sets error() and ends the walk.
class FieldReader {
public:
    explicit FieldReader(std::span<const std::uint8_t> message) : rest_(message) {}

    // False at the end of the message or on an error.
    bool next(Field& field) {
        if (rest_.empty() || error_) return false;
        std::uint64_t key = 0;
        if (!varint(key)) return false;
        // Key 0x3a is 58: 58 >> 3 gives field 7 and 58 & 7 gives wire type 2, which at the top
        // level is the graph.
        const std::uint64_t number = key >> 3;
        const auto wire = static_cast<std::uint8_t>(key & 7);
        // Protobuf field numbers have 29 bits. Checking before the cast below keeps a larger
        // number from being cut down to a valid one.
        if (number == 0 || number > 0x1fffffff) return fail(kMalformed);
        // The walk reuses one Field, so a value or span from the previous record must not linger.
        field = Field{};
        field.number = static_cast<std::uint32_t>(number);
        switch (wire) {
            case 0:
                field.wire = Wire::Varint;
                return varint(field.value);
            case 1:
                field.wire = Wire::Fixed64;
                // Fixed-width contents are stepped over without being kept; value stays 0.
                return skip(8);
            case 5:
                field.wire = Wire::Fixed32;
                return skip(4);
            case 2: {
                field.wire = Wire::Bytes;
                std::uint64_t length = 0;
                if (!varint(length)) return false;
                // Compared in 64 bits before the casts, so a huge length cannot shrink into one
                // that fits where size_t is narrower.
                if (length > rest_.size()) return fail(kTruncated);
                field.bytes = rest_.first(static_cast<std::size_t>(length));
                rest_ = rest_.subspan(static_cast<std::size_t>(length));
                return true;
            }
            default: return fail(kMalformed);  // groups (3, 4) and unassigned types
        }
    }

    const char* error() const { return error_; }

private:
    // Seven bits per byte, lowest group first, with the high bit set while more follow. Bytes 0xac
    // 0x02 give 44 + (2 << 7) = 300. Input that ends before the last byte is reported as
    // truncated.
    bool varint(std::uint64_t& out) {
        out = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (rest_.empty()) return fail(kTruncated);
            const std::uint8_t byte = rest_.front();
            rest_ = rest_.subspan(1);
            // The tenth byte has room for bit 63 alone. Anything above 1 would overflow 64 bits or
            // announce an eleventh byte.
            if (shift == 63 && byte > 1) return fail(kMalformed);
            out |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return fail(kMalformed);
    }

    bool skip(std::size_t n) {
        if (n > rest_.size()) return fail(kTruncated);
        rest_ = rest_.subspan(n);
        return true;
    }

    bool fail(const char* text) {
        error_ = text;
        return false;
    }

    std::span<const std::uint8_t> rest_;
    // Once set it stays set and next() keeps returning false; null after the last field means that
    // the message ended cleanly.
    const char* error_ = nullptr;
};

std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Walks a whole message, handing each field to `visit`, which returns an error text or null.
template <class Visit>
const char* walk(std::span<const std::uint8_t> message, Visit&& visit) {
    FieldReader reader(message);
    Field field;
    while (reader.next(field)) {
        // The callback's error ends the walk at once, leaving the remaining fields unread.
        if (const char* problem = visit(field)) return problem;
    }
    // The loop ends alike at the end of the message and on a broken record; this tells the two
    // apart.
    return reader.error();
}

const char* read_dims(std::span<const std::uint8_t> shape, std::vector<std::int64_t>& dims) {
    return walk(shape, [&](const Field& f) -> const char* {
        if (f.number != 1) return nullptr;  // TensorShapeProto.dim
        if (f.wire != Wire::Bytes) return kMalformed;
        // Every dim record adds one entry, so positions stay right even where a size is unknown. A
        // symbolic batch size before 3, 640, 640 gives {-1, 3, 640, 640}.
        std::int64_t dim = -1;
        const char* problem = walk(f.bytes, [&](const Field& d) -> const char* {
            if (d.number == 1) {  // dim_value
                if (d.wire != Wire::Varint) return kMalformed;
                // Protobuf stores a negative int64 as its 64-bit two's complement, so the cast
                // restores the sign; zero and negative sizes then count as unknown.
                const auto v = static_cast<std::int64_t>(d.value);
                dim = v > 0 ? v : -1;
            }
            return nullptr;
        });
        if (problem) return problem;
        dims.push_back(dim);
        return nullptr;
    });
}

// Fills the signature in place, whatever order the fields come in. If a field is repeated, a later
// name or element type replaces the earlier one, while dimensions are appended.
const char* read_value_info(std::span<const std::uint8_t> info, TensorSignature& out) {
    return walk(info, [&](const Field& f) -> const char* {
        if (f.number == 1) {  // name
            if (f.wire != Wire::Bytes) return kMalformed;
            out.name = text_of(f.bytes);
        } else if (f.number == 2) {  // type
            if (f.wire != Wire::Bytes) return kMalformed;
            return walk(f.bytes, [&](const Field& t) -> const char* {
                // A value of another kind, such as a sequence or a map, keeps the default element
                // type and no dimensions.
                if (t.number != 1) return nullptr;  // tensor_type
                if (t.wire != Wire::Bytes) return kMalformed;
                return walk(t.bytes, [&](const Field& tt) -> const char* {
                    if (tt.number == 1) {  // elem_type
                        if (tt.wire != Wire::Varint) return kMalformed;
                        out.elem_type = static_cast<std::int32_t>(tt.value);
                    } else if (tt.number == 2) {  // shape
                        if (tt.wire != Wire::Bytes) return kMalformed;
                        return read_dims(tt.bytes, out.dims);
                    }
                    return nullptr;
                });
            });
        }
        return nullptr;
    });
}

// Weight data in the tensor is passed over as a span and not copied, so a large initializer costs
// little here.
const char* read_tensor_name(std::span<const std::uint8_t> tensor, std::string& name) {
    return walk(tensor, [&](const Field& f) -> const char* {
        if (f.number == 8) {  // TensorProto.name
            if (f.wire != Wire::Bytes) return kMalformed;
            name = text_of(f.bytes);
        }
        return nullptr;
    });
}

const char* read_graph(std::span<const std::uint8_t> graph, ModelSignature& out) {
    // Held back until the walk ends, because an initializer of the same name may come after the
    // input in the file.
    std::vector<TensorSignature> inputs;
    std::unordered_set<std::string> initializers;
    const char* problem = walk(graph, [&](const Field& f) -> const char* {
        switch (f.number) {
            case 5: {  // initializer
                if (f.wire != Wire::Bytes) return kMalformed;
                std::string name;
                if (const char* p = read_tensor_name(f.bytes, name)) return p;
                initializers.insert(std::move(name));
                return nullptr;
            }
            case 11:    // input
            case 12: {  // output
                if (f.wire != Wire::Bytes) return kMalformed;
                TensorSignature t;
                if (const char* p = read_value_info(f.bytes, t)) return p;
                (f.number == 11 ? inputs : out.outputs).push_back(std::move(t));
                return nullptr;
            }
            default: return nullptr;
        }
    });
    if (problem) return problem;
    // ONNX allows a weight to be listed among the graph inputs as well. Dropping those leaves the
    // inputs a caller has to feed, in declared order, which load_face_engine relies on when it
    // takes the first one.
    for (auto& input : inputs)
        if (!initializers.contains(input.name)) out.inputs.push_back(std::move(input));
    return nullptr;
}

}  // namespace

// The three flags are judged only after the whole file has been walked, so the top-level records
// may come in any order and a broken record is reported before an absent one.
Result<ModelSignature> read_onnx_signature(std::span<const std::uint8_t> bytes) {
    ModelSignature signature;
    bool has_ir = false, has_graph = false, has_opset = false;
    const char* problem = walk(bytes, [&](const Field& f) -> const char* {
        switch (f.number) {
            case 1:  // ir_version
                if (f.wire != Wire::Varint) return kMalformed;
                // A version of zero or below as a signed number is not told apart here: only zero
                // counts as absent.
                has_ir = f.value > 0;
                return nullptr;
            case 7:  // graph
                if (f.wire != Wire::Bytes) return kMalformed;
                has_graph = true;
                // A repeated graph record replaces the earlier one; without the reset its inputs
                // and outputs would be added to the first graph's.
                signature = ModelSignature{};
                return read_graph(f.bytes, signature);
            case 8:  // opset_import
                if (f.wire != Wire::Bytes) return kMalformed;
                has_opset = true;
                return nullptr;
            default: return nullptr;
        }
    });
    if (problem) return err(std::string(problem));
    if (!has_ir) return err("not an ONNX model: no IR version");
    if (!has_graph) return err("not an ONNX model: no graph");
    // Writers usually put fields in number order, so the operator set follows the graph. A copy
    // cut exactly at the end of the graph has no broken record and is caught only here.
    if (!has_opset) return err("incomplete ONNX model: no operator set (truncated?)");
    return signature;
}

}  // namespace kestil::faces
