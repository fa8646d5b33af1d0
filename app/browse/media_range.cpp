// Range header decisions.
#include "app/browse/media_range.h"

#include "common/white_space.h"
#include "library/query/text_fold.h"

namespace kestil::browse {

namespace {

// Reads digits with an optional leading plus. Empty text, a minus sign, another character or a
// value beyond 64 bits gives nothing, which decide_range turns into the whole file.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With v at
        // 1844674407370955161 a next digit 5 still fits, while 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t total) {
    using Kind = RangeDecision::Kind;
    const RangeDecision whole{Kind::Whole, 0, total ? total - 1 : 0};
    const RangeDecision unsatisfiable{Kind::Unsatisfiable, 0, 0};
    if (!header || header->size() < 6 || header->substr(0, 6) != "bytes=") return whole;
    std::string_view spec = header->substr(6);
    if (spec.find(',') != std::string_view::npos) return whole;
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return whole;
    const std::string_view start_text = trim_white_space(spec.substr(0, dash));
    const std::string_view end_text = trim_white_space(spec.substr(dash + 1));

    if (start_text.empty()) {
        auto suffix = parse_u64(end_text);
        if (!suffix) return whole;
        if (*suffix == 0 || total == 0) return unsatisfiable;
        // A suffix longer than the file means all of it: of 1000 bytes, "-300" gives 700 to 999
        // and "-5000" gives 0 to 999.
        const std::uint64_t n = *suffix < total ? *suffix : total;
        return {Kind::Partial, total - n, total - 1};
    }
    auto start = parse_u64(start_text);
    if (!start) return whole;
    // Also catches every start in an empty file, so total - 1 below cannot wrap.
    if (*start >= total) return unsatisfiable;
    std::uint64_t end;
    if (end_text.empty()) {
        // The end is inclusive, hence the minus one: "bytes=0-" ends at 8388607 at most.
        end = *start + (kOpenRangeBytes - 1);
        if (end < *start) end = UINT64_MAX;  // overflow
    } else {
        auto parsed = parse_u64(end_text);
        if (!parsed || *parsed < *start) return whole;
        end = *parsed;
    }
    if (end > total - 1) end = total - 1;
    return {Kind::Partial, *start, end};
}

std::string content_range(std::uint64_t start, std::uint64_t end, std::uint64_t total) {
    return "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(total);
}

}  // namespace kestil::browse
