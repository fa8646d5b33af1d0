// The row encoder. Each call into libjpeg runs in one guarded function that sets the jump and
// holds nothing with a destructor; the buffers live in the state, which outlives the call.
//
// The destination first takes the two bytes of the start-of-image marker into a scratch pair;
// when those are in, the JPEG buffer begins with them and the caller's bytes, and libjpeg goes
// on writing behind. The buffer grows a step at a time within what was reserved, so the pages
// of a generous reservation that the JPEG never reaches are never touched.
#include "media/imaging/jpeg_row_encoder.h"

#include <algorithm>
#include <new>

#include "media/imaging/jpeg_turbo.h"
#include "media/imaging/libjpeg_errors.h"

#include <jerror.h>

namespace kestil::imaging {

struct JpegRowEncoder::State {
    jpeg_compress_struct cinfo{};
    LibjpegErrors errors{};
    jpeg_destination_mgr dest{};
    bool created = false;
    JOCTET start[2] = {};
    std::vector<std::uint8_t> after_start;
    std::vector<std::uint8_t> out;
    std::uint64_t reserve = 0;
    std::vector<JSAMPROW> rows;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

namespace {

using State = JpegRowEncoder::State;

constexpr std::size_t kGrowStep = 256 << 10;

State& state_of(j_compress_ptr cinfo) { return *static_cast<State*>(cinfo->client_data); }

// Lengthens the buffer by one step (its capacity doubling when passed); false when memory ran
// out, and the caller then raises the error outside any C++ handler.
bool lengthen(State& s) {
    try {
        const std::size_t used = s.out.size();
        if (s.out.capacity() < used + kGrowStep)
            s.out.reserve(std::max<std::size_t>(s.out.capacity() * 2, used + kGrowStep));
        s.out.resize(used + kGrowStep);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool begin_buffer(State& s, std::size_t used) {
    try {
        s.out.reserve(std::max<std::uint64_t>(s.reserve, used));
        s.out.assign(s.start, s.start + 2);
        s.out.insert(s.out.end(), s.after_start.begin(), s.after_start.end());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void init_destination(j_compress_ptr cinfo) {
    State& s = state_of(cinfo);
    s.dest.next_output_byte = s.start;
    s.dest.free_in_buffer = sizeof s.start;
}

// Called whenever the space given is full: first the marker's pair, then each step of the buffer.
boolean empty_output_buffer(j_compress_ptr cinfo) {
    State& s = state_of(cinfo);
    if (s.out.empty() && !begin_buffer(s, 2 + s.after_start.size())) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    const std::size_t used = s.out.size();
    if (!lengthen(s)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    s.dest.next_output_byte = s.out.data() + used;
    s.dest.free_in_buffer = s.out.size() - used;
    return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
    State& s = state_of(cinfo);
    s.out.resize(s.out.size() - s.dest.free_in_buffer);
}

// TurboJPEG's settings for an RGB picture at 4:2:0.
bool start_compress(State& s, std::uint32_t width, std::uint32_t height, int quality) {
    if (setjmp(s.errors.jump)) return false;
    s.cinfo.err = libjpeg_errors(s.errors);
    jpeg_create_compress(&s.cinfo);
    s.created = true;
    s.cinfo.client_data = &s;
    s.dest.init_destination = init_destination;
    s.dest.empty_output_buffer = empty_output_buffer;
    s.dest.term_destination = term_destination;
    s.cinfo.dest = &s.dest;
    s.cinfo.image_width = width;
    s.cinfo.image_height = height;
    s.cinfo.in_color_space = JCS_EXT_RGB;
    s.cinfo.input_components = 3;
    jpeg_set_defaults(&s.cinfo);
    jpeg_set_quality(&s.cinfo, quality, TRUE);
    s.cinfo.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(&s.cinfo, JCS_YCbCr);
    s.cinfo.comp_info[0].h_samp_factor = 2;
    s.cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
        s.cinfo.comp_info[c].h_samp_factor = 1;
        s.cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&s.cinfo, TRUE);
    return true;
}

bool write_rows(State& s, JDIMENSION count) {
    if (setjmp(s.errors.jump)) return false;
    JDIMENSION done = 0;
    while (done < count) {
        const JDIMENSION n = jpeg_write_scanlines(&s.cinfo, s.rows.data() + done, count - done);
        if (n == 0) break;
        done += n;
    }
    return true;
}

bool finish_compress(State& s) {
    if (setjmp(s.errors.jump)) return false;
    jpeg_finish_compress(&s.cinfo);
    return true;
}

ImageError libjpeg_error(const State& s) { return ImageError(ImageErrorKind::TurboJpeg, s.errors.message); }

}  // namespace

JpegRowEncoder::JpegRowEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
JpegRowEncoder::JpegRowEncoder(JpegRowEncoder&&) noexcept = default;
JpegRowEncoder::~JpegRowEncoder() = default;

ImageResult<JpegRowEncoder> JpegRowEncoder::start(std::uint32_t width, std::uint32_t height, int quality,
                                                  std::span<const std::uint8_t> after_start, std::uint64_t reserve) {
    if (auto size = check_jpeg_encode_size(width, height); !size) return Err<ImageError>{std::move(size).error()};
    auto state = std::make_unique<State>();
    state->after_start.assign(after_start.begin(), after_start.end());
    state->reserve = reserve;
    if (!start_compress(*state, width, height, std::clamp(quality, 1, 100))) return Err<ImageError>{libjpeg_error(*state)};
    return JpegRowEncoder(std::move(state));
}

std::uint32_t JpegRowEncoder::width() const { return state_->cinfo.image_width; }
std::uint32_t JpegRowEncoder::height() const { return state_->cinfo.image_height; }
std::uint32_t JpegRowEncoder::rows_written() const { return state_->cinfo.next_scanline; }

ImageResult<void> JpegRowEncoder::write(const std::uint8_t* rows, std::uint32_t count) {
    State& s = *state_;
    if (count > height() - rows_written())
        return image_err(ImageErrorKind::Message, "more rows than the JPEG's height");
    const std::uint64_t stride = std::uint64_t{width()} * 3;
    s.rows.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) s.rows[i] = const_cast<JSAMPROW>(rows + i * stride);
    if (!write_rows(s, count)) return Err<ImageError>{libjpeg_error(s)};
    return {};
}

ImageResult<std::vector<std::uint8_t>> JpegRowEncoder::finish() {
    State& s = *state_;
    if (!finish_compress(s)) return Err<ImageError>{libjpeg_error(s)};
    return std::move(s.out);
}

std::uint64_t JpegRowEncoder::held_bytes(std::uint32_t width) {
    // Up to 16 rows of every component before and after the chroma is halved, with room for
    // libjpeg's own tables.
    constexpr std::uint64_t kTables = 256 << 10;
    return std::uint64_t{width} * 3 * 32 + kTables;
}

}  // namespace kestil::imaging
