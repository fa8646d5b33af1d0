// The DC-only plan: one walk over the whole file. Every marker segment goes to the decoder as it
// is; a scan goes too, unless it is an AC scan of DC-only components, whose header, Huffman table
// and restart markers are then checked by the rules the full decode applies to them. The
// progression state of every coefficient is followed as libjpeg follows it, so a file whose
// decode would end with coefficients still inexact (which libjpeg then smooths) is decoded whole.
#include "media/imaging/jpeg_dc_scans.h"

#include <algorithm>
#include <cstring>

#include "media/imaging/libjpeg_errors.h"

namespace kestil::imaging {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The coefficients 1 to 9 whose inexactness makes libjpeg smooth the blocks.
constexpr int kSmoothedCoefficients = 10;

struct Component {
    std::uint8_t id = 0;
    JpegComponentSampling sampling;
};

struct HuffmanSlot {
    bool usable = false;  // defined, and a table the decoder would build
};

struct ScanHeader {
    std::vector<std::size_t> components;  // frame indices
    std::vector<std::uint8_t> ac_tables;
    int ss = 0, se = 0, ah = 0, al = 0;
};

// The end of a scan's entropy-coded data: the marker after it (stuffed zeros and restart markers
// belong to the data), or the end of the file.
struct EntropyRun {
    std::size_t end = 0;
    bool truncated = false;
    std::uint64_t restarts = 0;
    bool restarts_in_order = true;
};

EntropyRun entropy_run(Bytes d, std::size_t pos) {
    EntropyRun run;
    for (;;) {
        const void* hit = pos < d.size() ? std::memchr(d.data() + pos, 0xFF, d.size() - pos) : nullptr;
        if (!hit) return {d.size(), true, run.restarts, run.restarts_in_order};
        const std::size_t at = static_cast<const std::uint8_t*>(hit) - d.data();
        std::size_t next = at + 1;
        while (next < d.size() && d[next] == 0xFF) ++next;
        if (next >= d.size()) return {d.size(), true, run.restarts, run.restarts_in_order};
        const std::uint8_t b = d[next];
        if (b >= 0xD0 && b <= 0xD7) {
            if (b - 0xD0 != static_cast<int>(run.restarts % 8)) run.restarts_in_order = false;
            ++run.restarts;
        } else if (b != 0x00) {
            run.end = at;
            return run;
        }
        pos = next + 1;
    }
}

// libjpeg's test of a Huffman table when it builds one: codes assigned in order of length must
// never fill a length's whole code space.
bool buildable_table(const std::uint8_t* counts) {
    int first = 0;
    while (first < 16 && counts[first] == 0) ++first;
    if (first == 16) return false;
    int last = 15;
    while (counts[last] == 0) --last;
    std::uint64_t code = 0;
    for (int i = first; i <= last; ++i) {
        code += counts[i];
        if (code >= (std::uint64_t{1} << (i + 1))) return false;
        code <<= 1;
    }
    return true;
}

class Planner {
public:
    explicit Planner(Bytes data) : d_(data) {}
    std::optional<JpegDcPlan> run();

private:
    bool frame(Bytes p);
    bool tables(Bytes p);
    std::optional<std::size_t> scan(std::size_t marker_at, Bytes header, std::size_t data_at);
    std::optional<ScanHeader> scan_header(Bytes p) const;
    bool skippable(const ScanHeader& s, const EntropyRun& data) const;
    void advance_progression(const ScanHeader& s);
    bool ends_exact() const;
    void keep_until(std::size_t end);

    Bytes d_;
    JpegDcPlan plan_;
    std::vector<Component> components_;
    std::uint32_t width_ = 0, height_ = 0, hmax_ = 1, vmax_ = 1;
    HuffmanSlot ac_tables_[4];
    std::uint32_t restart_interval_ = 0;
    std::vector<std::array<int, 64>> coef_bits_;  // -1: not seen yet
    int scans_ = 0;
    std::size_t run_from_ = 0;  // start of the bytes kept since the last left-out scan
};

bool Planner::frame(Bytes p) {
    if (!components_.empty() || p.size() < 6 || p[0] != 8) return false;
    height_ = (std::uint32_t{p[1]} << 8) | p[2];
    width_ = (std::uint32_t{p[3]} << 8) | p[4];
    const std::size_t count = p[5];
    if (width_ == 0 || height_ == 0 || count < 1 || count > 4 || p.size() != 6 + 3 * count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const Component c{p[6 + 3 * i], {std::uint32_t{p[7 + 3 * i]} >> 4, std::uint32_t{p[7 + 3 * i]} & 15u}};
        if (c.sampling.h < 1 || c.sampling.h > 4 || c.sampling.v < 1 || c.sampling.v > 4) return false;
        for (const auto& seen : components_)
            if (seen.id == c.id) return false;
        components_.push_back(c);
        hmax_ = std::max(hmax_, c.sampling.h);
        vmax_ = std::max(vmax_, c.sampling.v);
    }
    coef_bits_.assign(count, {});
    for (auto& bits : coef_bits_) bits.fill(-1);
    for (const auto& c : components_) plan_.dc_only.push_back(component_dc_only_at_eighth(c.sampling, hmax_, vmax_));
    return true;
}

bool Planner::tables(Bytes p) {
    std::size_t at = 0;
    while (at < p.size()) {
        if (p.size() - at < 17) return false;
        const int cls = p[at] >> 4, slot = p[at] & 15;
        std::size_t count = 0;
        for (int i = 0; i < 16; ++i) count += p[at + 1 + i];
        if (cls > 1 || slot > 3 || count > 256 || p.size() - at - 17 < count) return false;
        if (cls == 1) ac_tables_[slot].usable = buildable_table(&p[at + 1]);
        at += 17 + count;
    }
    return true;
}

std::optional<ScanHeader> Planner::scan_header(Bytes p) const {
    if (p.empty()) return std::nullopt;
    const std::size_t n = p[0];
    if (n < 1 || n > 4 || p.size() != 1 + 2 * n + 3) return std::nullopt;
    ScanHeader s;
    for (std::size_t i = 0; i < n; ++i) {
        const auto it = std::find_if(components_.begin(), components_.end(),
                                     [&](const Component& c) { return c.id == p[1 + 2 * i]; });
        if (it == components_.end()) return std::nullopt;
        const std::size_t index = static_cast<std::size_t>(it - components_.begin());
        if (std::find(s.components.begin(), s.components.end(), index) != s.components.end()) return std::nullopt;
        s.components.push_back(index);
        s.ac_tables.push_back(p[2 + 2 * i] & 15);
    }
    s.ss = p[1 + 2 * n];
    s.se = p[2 + 2 * n];
    s.ah = p[3 + 2 * n] >> 4;
    s.al = p[3 + 2 * n] & 15;
    return s;
}

// An AC scan left out must be one the full decode takes without a word: its parameters, its place
// in the progression, its table and its restart markers.
bool Planner::skippable(const ScanHeader& s, const EntropyRun& data) const {
    if (s.components.size() != 1 || s.se > 63 || s.ss > s.se || s.al > 13) return false;
    if (s.ah != 0 && s.al != s.ah - 1) return false;
    const auto& bits = coef_bits_[s.components[0]];
    if (bits[0] < 0) return false;
    for (int k = s.ss; k <= s.se; ++k)
        if (s.ah != std::max(bits[k], 0)) return false;
    if (s.ac_tables[0] > 3 || !ac_tables_[s.ac_tables[0]].usable) return false;
    if (data.truncated) return true;  // the decode stops there with the full decode's error
    const JpegComponentSampling& c = components_[s.components[0]].sampling;
    const std::uint64_t wide = (std::uint64_t{width_} * c.h + 8ull * hmax_ - 1) / (8ull * hmax_);
    const std::uint64_t high = (std::uint64_t{height_} * c.v + 8ull * vmax_ - 1) / (8ull * vmax_);
    const std::uint64_t expected = restart_interval_ ? (wide * high - 1) / restart_interval_ : 0;
    return data.restarts_in_order && data.restarts == expected;
}

void Planner::advance_progression(const ScanHeader& s) {
    for (std::size_t c : s.components)
        for (int k = s.ss; k <= std::min(s.se, 63); ++k) coef_bits_[c][k] = s.al;
}

// Whether the full decode ends with coefficients 1 to 9 exact in every component, so that it does
// not smooth the blocks (this decode never does).
bool Planner::ends_exact() const {
    for (const auto& bits : coef_bits_)
        for (int k = 1; k < kSmoothedCoefficients; ++k)
            if (bits[k] != 0) return false;
    return true;
}

void Planner::keep_until(std::size_t end) {
    if (end > run_from_) plan_.ranges.push_back({run_from_, end - run_from_});
}

std::optional<std::size_t> Planner::scan(std::size_t marker_at, Bytes header, std::size_t data_at) {
    if (components_.empty() || ++scans_ > kMaxJpegScans) return std::nullopt;
    auto s = scan_header(header);
    if (!s) return std::nullopt;
    const EntropyRun data = entropy_run(d_, data_at);
    std::size_t dc_only = 0;
    for (std::size_t c : s->components) dc_only += plan_.dc_only[c] ? 1 : 0;
    const bool ac = s->ss > 0;
    if (ac && dc_only != 0) {
        if (dc_only != s->components.size() || !skippable(*s, data)) return std::nullopt;
        keep_until(marker_at);
        run_from_ = data.end;
    }
    advance_progression(*s);
    return data.end;
}

std::optional<JpegDcPlan> Planner::run() {
    if (d_.size() < 4 || d_[0] != 0xFF || d_[1] != 0xD8) return std::nullopt;
    std::size_t pos = 2, end = d_.size();
    while (pos < d_.size()) {
        if (d_[pos] != 0xFF) return std::nullopt;
        const std::size_t marker_at = pos;
        while (pos < d_.size() && d_[pos] == 0xFF) ++pos;
        if (pos >= d_.size()) break;
        const std::uint8_t m = d_[pos++];
        if (m == 0xD9) {
            end = pos;
            break;
        }
        if (pos + 2 > d_.size()) return std::nullopt;
        const std::size_t length = (std::size_t{d_[pos]} << 8) | d_[pos + 1];
        if (length < 2 || pos + length > d_.size()) return std::nullopt;
        const Bytes payload = d_.subspan(pos + 2, length - 2);
        std::size_t next = pos + length;
        bool ok = true;
        if (m == 0xC2) ok = frame(payload);
        else if (m == 0xC4) ok = tables(payload);
        else if (m == 0xDD) {
            ok = payload.size() == 2;
            if (ok) restart_interval_ = (std::uint32_t{payload[0]} << 8) | payload[1];
        } else if (m == 0xDA) {
            const auto after = scan(marker_at, payload, next);
            ok = after.has_value();
            if (ok) next = *after;
        } else {
            // Quantisation tables, application segments and comments only; any other frame or
            // coding, a DNL or a stray marker is for the full decode to judge.
            ok = m == 0xDB || (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
        }
        if (!ok) return std::nullopt;
        pos = next;
    }
    if (components_.empty() || scans_ == 0 || !ends_exact()) return std::nullopt;
    keep_until(end);
    return std::move(plan_);
}

}  // namespace

bool component_dc_only_at_eighth(const JpegComponentSampling& c, std::uint32_t hmax, std::uint32_t vmax) {
    return hmax % (c.h * 2) != 0 || vmax % (c.v * 2) != 0;
}

bool dc_only_frame(const JpegFrameInfo& frame) {
    if (frame.frame_marker != 0xC2 || frame.sampling.empty() || frame.sampling.size() > 4) return false;
    for (const auto& c : frame.sampling)
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return false;
    return true;
}

std::uint64_t dc_only_coefficient_bytes(const JpegFrameInfo& frame) {
    std::uint32_t hmax = 1, vmax = 1;
    for (const auto& c : frame.sampling) {
        hmax = std::max(hmax, c.h);
        vmax = std::max(vmax, c.v);
    }
    const std::uint64_t mcu_cols = (std::uint64_t{frame.width} + 8ull * hmax - 1) / (8ull * hmax);
    const std::uint64_t mcu_rows = (std::uint64_t{frame.height} + 8ull * vmax - 1) / (8ull * vmax);
    std::uint64_t bytes = 0;
    for (const auto& c : frame.sampling) {
        const std::uint64_t wide = mcu_cols * c.h, blocks = wide * mcu_rows * c.v;
        // A block is 64 coefficients of two bytes; the window is one iMCU row of whole blocks.
        bytes += component_dc_only_at_eighth(c, hmax, vmax) ? blocks * 2 + wide * c.v * 128 : blocks * 128;
    }
    return bytes;
}

std::optional<JpegDcPlan> plan_dc_only_decode(Bytes jpeg) { return Planner(jpeg).run(); }

}  // namespace kestil::imaging
