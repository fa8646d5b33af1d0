// The row resampler. The source rows an output row reads end no earlier than those of the row
// before it, so an output row is complete once its last source row is in, and the rows it
// reads are the most recent ones: a ring of as many rows as one output row spans (counted from
// the furthest row read so far), and one band more, holds them all.
#include "media/imaging/row_resampler.h"

#include <algorithm>

namespace kestil::imaging {

namespace {

std::uint32_t last_row(const ResampleTaps& t) {
    return t.first + static_cast<std::uint32_t>(t.weights.size()) - 1;
}

// How many of the latest source rows must be kept so that every output row finds its rows
// when a band of them comes at once.
std::uint32_t ring_rows_for(const std::vector<ResampleTaps>& down) {
    std::uint32_t furthest = 0, rows = 1;
    for (const ResampleTaps& t : down) {
        furthest = std::max(furthest, last_row(t));
        rows = std::max(rows, furthest - t.first + 1);
    }
    return rows + kResampleBand - 1;
}

std::uint64_t taps_bytes(const std::vector<ResampleTaps>& taps) {
    std::uint64_t bytes = taps.size() * sizeof(ResampleTaps);
    for (const ResampleTaps& t : taps) bytes += t.weights.size() * sizeof(float);
    return bytes;
}

}  // namespace

RowResampler::RowResampler(Size in, Size out, const ResampleFilter& filter)
    : in_(in),
      out_(out),
      across_(resample_taps(in.width, out.width, filter)),
      down_(resample_taps(in.height, out.height, filter)),
      ring_rows_(ring_rows_for(down_)),
      ring_(ring_rows_ * stride()),
      acc_(stride()),
      out_row_(stride()) {}

void RowResampler::push(const std::uint8_t* rows, std::uint32_t count, const RowSink& sink) {
    const std::uint64_t in_stride = std::uint64_t{in_.width} * 3;
    while (count > 0 && next_in_ < in_.height) {
        const std::uint32_t n = std::min({count, kResampleBand, in_.height - next_in_});
        const std::uint8_t* band[kResampleBand];
        std::uint8_t* mid[kResampleBand];
        for (std::uint32_t i = 0; i < n; ++i) {
            band[i] = rows + i * in_stride;
            mid[i] = ring_.data() + ((next_in_ + i) % ring_rows_) * stride();
        }
        resample_rows_across(band, n, in_.width, across_, mid);
        next_in_ += n;
        rows += n * in_stride;
        count -= n;
        emit_complete(sink);
    }
}

void RowResampler::emit_complete(const RowSink& sink) {
    while (next_out_ < out_.height && last_row(down_[next_out_]) < next_in_) {
        const ResampleTaps& t = down_[next_out_];
        rows_.resize(t.weights.size());
        for (std::size_t k = 0; k < rows_.size(); ++k) rows_[k] = ring_.data() + ((t.first + k) % ring_rows_) * stride();
        resample_row_down(t, rows_.data(), stride(), acc_.data(), out_row_.data());
        ++next_out_;
        sink(out_row_.data());
    }
}

std::uint64_t RowResampler::held_bytes(Size in, Size out, const ResampleFilter& filter) {
    const auto across = resample_taps(in.width, out.width, filter);
    const auto down = resample_taps(in.height, out.height, filter);
    const std::uint64_t stride = std::uint64_t{out.width} * 3;
    // The ring and one output row, the band turned for the horizontal pass, the sums and weights.
    const std::uint64_t band = std::uint64_t{in.width} * 3 * kResampleBand;
    return (ring_rows_for(down) + 1) * stride + band + stride * sizeof(float) + taps_bytes(across) + taps_bytes(down);
}

}  // namespace kestil::imaging
