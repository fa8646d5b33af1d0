// The row decoder. Each call into libjpeg runs in one guarded function that sets the jump and
// holds nothing with a destructor; the buffers live in the state, which outlives the call.
#include "media/imaging/jpeg_row_decoder.h"

#include <turbojpeg.h>

#include <optional>
#include <vector>

#include "media/imaging/jpeg_dc_feed.h"
#include "media/imaging/jpeg_markers.h"
#include "media/imaging/libjpeg_errors.h"

namespace kestil::imaging {

struct JpegRowDecoder::State {
    jpeg_decompress_struct cinfo{};
    LibjpegErrors errors{};
    bool created = false;
    bool cmyk = false;
    bool inverted = false;  // Adobe's CMYK inks
    std::vector<std::uint8_t> inks;  // CMYK rows before they become RGB
    std::vector<JSAMPROW> rows;
    std::optional<JpegDcPlan> plan;  // the DC-only road: what is fed, and which components stay compact
    DcFeed feed;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

namespace {

using State = JpegRowDecoder::State;

// TurboJPEG decodes at the first factor of its list (largest first) whose size fits within the
// size asked for; the same factor here, so that equal sizes never mean another scaling.
ScaleFactor turbo_factor_for(const JpegHeader& header, ScaleFactor wanted) {
    const std::uint64_t w = jpeg_scaled_side(header.width, wanted), h = jpeg_scaled_side(header.height, wanted);
    int count = 0;
    const tjscalingfactor* offered = tjGetScalingFactors(&count);
    for (int i = 0; offered && i < count; ++i) {
        const ScaleFactor f{offered[i].num, offered[i].denom};
        if (jpeg_scaled_side(header.width, f) <= w && jpeg_scaled_side(header.height, f) <= h) return f;
    }
    return wanted;
}

bool start(State& s, std::span<const std::uint8_t> jpeg, ScaleFactor f) {
    if (setjmp(s.errors.jump)) return false;
    s.cinfo.err = libjpeg_errors(s.errors);
    jpeg_create_decompress(&s.cinfo);
    s.created = true;
    limit_libjpeg_scans(&s.cinfo, s.errors);
    if (s.plan) install_dc_feed(&s.cinfo, s.feed, jpeg, *s.plan);
    else jpeg_mem_src(&s.cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&s.cinfo, TRUE);
    // The full decode smooths only blocks whose AC coefficients stay inexact, which the plan rules
    // out; the AC left out here must not count as such.
    if (s.plan) s.cinfo.do_block_smoothing = FALSE;
    s.cinfo.out_color_space = s.cmyk ? JCS_CMYK : JCS_EXT_RGB;
    s.cinfo.scale_num = static_cast<unsigned>(f.num);
    s.cinfo.scale_denom = static_cast<unsigned>(f.denom);
    jpeg_start_decompress(&s.cinfo);
    return true;
}

bool read_rows(State& s, JDIMENSION count, JDIMENSION* got) {
    if (setjmp(s.errors.jump)) return false;
    JDIMENSION done = 0;
    while (done < count && s.cinfo.output_scanline < s.cinfo.output_height) {
        const JDIMENSION n = jpeg_read_scanlines(&s.cinfo, s.rows.data() + done, count - done);
        if (n == 0) break;
        done += n;
    }
    *got = done;
    return true;
}

bool finish_decode(State& s) {
    if (setjmp(s.errors.jump)) return false;
    jpeg_finish_decompress(&s.cinfo);
    return true;
}

ImageError libjpeg_error(const State& s) { return ImageError(ImageErrorKind::TurboJpeg, s.errors.message); }

}  // namespace

JpegRowDecoder::JpegRowDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
JpegRowDecoder::JpegRowDecoder(JpegRowDecoder&&) noexcept = default;
JpegRowDecoder::~JpegRowDecoder() = default;

ImageResult<JpegRowDecoder> JpegRowDecoder::open(std::span<const std::uint8_t> jpeg, std::uint32_t target) {
    auto header = read_jpeg_header(jpeg);
    if (!header) return Err<ImageError>{std::move(header).error()};
    const ScaleFactor f = jpeg_scale_for_target(header->width, header->height, target);
    if (auto fits = check_jpeg_decode_limits(jpeg, *header, f); !fits) return Err<ImageError>{std::move(fits).error()};
    return open_at(jpeg, *header, turbo_factor_for(*header, f), std::nullopt);
}

ImageResult<JpegRowDecoder> JpegRowDecoder::open_dc_only(std::span<const std::uint8_t> jpeg, const JpegHeader& header,
                                                         JpegDcPlan plan) {
    return open_at(jpeg, header, ScaleFactor{1, 8}, std::move(plan));
}

ImageResult<JpegRowDecoder> JpegRowDecoder::open_at(std::span<const std::uint8_t> jpeg, const JpegHeader& header,
                                                    ScaleFactor f, std::optional<JpegDcPlan> plan) {
    auto state = std::make_unique<State>();
    state->cmyk = is_cmyk_jpeg(header);
    state->inverted = state->cmyk && jpeg_has_adobe_marker(jpeg);
    state->plan = std::move(plan);
    if (!start(*state, jpeg, f)) return Err<ImageError>{libjpeg_error(*state)};
    return JpegRowDecoder(std::move(state));
}

std::uint32_t JpegRowDecoder::width() const { return state_->cinfo.output_width; }
std::uint32_t JpegRowDecoder::height() const { return state_->cinfo.output_height; }
std::uint32_t JpegRowDecoder::rows_read() const { return state_->cinfo.output_scanline; }

ImageResult<std::uint32_t> JpegRowDecoder::read(std::uint8_t* out, std::uint32_t count) {
    State& s = *state_;
    const std::uint64_t stride = std::uint64_t{width()} * 3;
    s.rows.resize(count);
    if (s.cmyk) {
        s.inks.resize(std::uint64_t{count} * width() * 4);
        for (std::uint32_t i = 0; i < count; ++i) s.rows[i] = s.inks.data() + std::uint64_t{i} * width() * 4;
    } else {
        for (std::uint32_t i = 0; i < count; ++i) s.rows[i] = out + i * stride;
    }
    JDIMENSION got = 0;
    if (!read_rows(s, count, &got)) return Err<ImageError>{libjpeg_error(s)};
    if (s.cmyk) cmyk_to_rgb(s.inks.data(), std::uint64_t{got} * width(), s.inverted, out);
    return static_cast<std::uint32_t>(got);
}

ImageResult<void> JpegRowDecoder::finish() {
    if (!finish_decode(*state_)) return Err<ImageError>{libjpeg_error(*state_)};
    return {};
}

std::uint64_t JpegRowDecoder::held_bytes(std::uint32_t full_width, std::uint32_t out_width,
                                         std::uint64_t coefficient_bytes) {
    // One row of blocks of every component at full size (up to 16 rows of 4:2:0 with its context
    // rows) and the upsampled band at the output size, with room for libjpeg's own tables.
    constexpr std::uint64_t kTables = 256 << 10;
    return std::uint64_t{full_width} * 3 * 32 + std::uint64_t{out_width} * 4 * 32 + kTables + coefficient_bytes;
}

}  // namespace kestil::imaging
