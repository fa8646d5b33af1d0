// Resampling a picture whose rows arrive one after the other (from a decoder), keeping only the
// rows the filter still needs: each source row goes through the horizontal pass as it comes,
// and each output row is made as soon as its last source row is in. The bytes are those of
// resize_rgb_exact on the whole picture (the same passes in the same order), while what is held
// is a few rows instead of the picture and its intermediate.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "media/imaging/resample_rows.h"
#include "media/imaging/resize.h"

namespace kestil::imaging {

class RowResampler {
public:
    // Receives each finished output row (output().width * 3 bytes) in order.
    using RowSink = std::function<void(const std::uint8_t* row)>;

    // Both sizes at least 1 x 1.
    RowResampler(Size in, Size out, const ResampleFilter& filter = kTriangleFilter);

    Size input() const { return in_; }
    Size output() const { return out_; }

    // The next `count` source rows, one after the other (input().width * 3 bytes each). Rows
    // past the last are ignored.
    void push(const std::uint8_t* rows, std::uint32_t count, const RowSink& sink);

    // True once every output row has gone to a sink.
    bool done() const { return next_out_ == out_.height; }

    // The bytes an instance holds for these sizes (its rows and weights).
    static std::uint64_t held_bytes(Size in, Size out, const ResampleFilter& filter = kTriangleFilter);

private:
    void emit_complete(const RowSink& sink);
    std::uint64_t stride() const { return std::uint64_t{out_.width} * 3; }

    Size in_;
    Size out_;
    std::vector<ResampleTaps> across_;
    std::vector<ResampleTaps> down_;
    std::uint32_t ring_rows_ = 1;            // source rows kept after the horizontal pass
    std::vector<std::uint8_t> ring_;         // row r at (r % ring_rows_) * stride
    std::vector<float> acc_;
    std::vector<const std::uint8_t*> rows_;  // the rows one output row reads
    std::vector<std::uint8_t> out_row_;
    std::uint32_t next_in_ = 0;
    std::uint32_t next_out_ = 0;
};

}  // namespace kestil::imaging
