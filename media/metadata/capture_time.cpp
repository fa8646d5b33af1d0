// Date parsing and the capture-time conversion.
#include "media/metadata/capture_time.h"

#include <ctime>

namespace kestil::media {

namespace {

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1 to 12, because it indexes the table directly. is_real_date_time
// keeps to this by testing the month before it calls here.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n ASCII digits starting at `at`. On failure `out` keeps its old value. The callers
// ask for at most four digits, so the sum cannot overflow.
bool digits(std::string_view s, std::size_t at, std::size_t n, std::uint32_t& out) {
    if (at + n > s.size()) return false;
    std::uint32_t v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
    }
    out = v;
    return true;
}

// The digits of "YYYY?MM?DD?hh:mm:ss" whatever the separators, which the callers check.
std::optional<DateTimeValue> date_time_fields(std::string_view s) {
    // Only digits are required here, so month 13 or hour 99 still comes out as a value;
    // is_real_date_time tests the ranges later. The nanoseconds and the offset keep their
    // defaults.
    DateTimeValue v;
    std::uint32_t year = 0;
    if (!digits(s, 0, 4, year) || !digits(s, 5, 2, v.month) || !digits(s, 8, 2, v.day) ||
        !digits(s, 11, 2, v.hour) || !digits(s, 14, 2, v.minute) || !digits(s, 17, 2, v.second))
        return std::nullopt;
    v.year = static_cast<std::int32_t>(year);
    return v;
}

// "±HH:MM", "±HHMM", "±HH" or "Z" making up the whole text.
std::optional<std::int32_t> parse_offset_exact(std::string_view s) {
    if (s == "Z" || s == "z") return 0;
    if (s.size() < 3 || (s[0] != '+' && s[0] != '-')) return std::nullopt;
    std::uint32_t h = 0, m = 0;
    if (!digits(s, 1, 2, h)) return std::nullopt;
    // The length selects the form: six characters with a colon, five without one, three for hours
    // alone. A cut "+09:3" has five characters and fails because ':' is not a digit.
    if (s.size() == 6 && s[3] == ':') {
        if (!digits(s, 4, 2, m)) return std::nullopt;
    } else if (s.size() == 5) {
        if (!digits(s, 3, 2, m)) return std::nullopt;
    } else if (s.size() != 3) {
        return std::nullopt;
    }
    if (h > 23 || m > 59) return std::nullopt;
    // "-05:30" gives 5 * 3600 + 30 * 60 = 19800, returned as -19800.
    const std::int32_t secs = static_cast<std::int32_t>(h * 3600 + m * 60);
    return s[0] == '-' ? -secs : secs;
}

}  // namespace

// Counts years from March, so that the leap day is the last day of its year and month lengths
// follow one formula. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe
// 135080; 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years, which keeps yoe within 0
    // to 399. January of year 0 becomes year -1: era -1, yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mm = m, dd = d;
    const std::int64_t doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool is_real_date_time(const DateTimeValue& v) {
    return v.month >= 1 && v.month <= 12 && v.day >= 1 && v.day <= days_in_month(v.year, v.month) &&
           v.hour <= 23 && v.minute <= 59 && v.second <= 59 && v.nanos < 1'000'000'000;
}

CaptureTime exif_datetime_to_taken_at(const DateTimeValue& v) {
    if (!is_real_date_time(v)) return {};
    const std::int64_t days = days_from_civil(v.year, v.month, v.day);
    // The comparison is by whole days, so every time on 1904-01-02 is refused too.
    if (days <= days_from_civil(1904, 1, 2)) return {};
    CaptureTime out;
    // The offset is not subtracted, because taken_at stays wall-clock time. 1970-01-02 01:00:00 at
    // +09:00 gives 90,000 s, so taken_at is 90,000,000 and tz_offset_min is 540.
    const std::int64_t secs = days * 86400 + v.hour * 3600 + v.minute * 60 + v.second;
    out.taken_at = secs * 1000 + v.nanos / 1'000'000;
    if (v.offset_seconds) out.tz_offset_min = *v.offset_seconds / 60;  // toward zero
    return out;
}

std::int64_t local_wall_clock_ms(std::int64_t utc_ms) {
    // Floor division, so that times before 1970 keep their millisecond part.
    std::int64_t secs = utc_ms / 1000, ms = utc_ms % 1000;
    // C++ division truncates toward zero: -1 ms first gives 0 s and -1 ms, corrected here to -1 s
    // and 999 ms.
    if (ms < 0) {
        ms += 1000;
        secs -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm local{};
    if (!localtime_r(&t, &local)) return utc_ms;
    return (secs + local.tm_gmtoff) * 1000 + ms;
}

std::optional<DateTimeValue> parse_exif_datetime(std::string_view s) {
    // The length test comes first, which keeps the fixed indexes inside the text. Anything from
    // index 19 on is ignored, fractions included.
    if (s.size() < 19 || s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    return date_time_fields(s);
}

std::optional<std::int32_t> parse_utc_offset(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text == "Z" || text == "z") return std::nullopt;  // not an EXIF offset form
    return parse_offset_exact(text);
}

std::optional<DateTimeValue> parse_iso8601_datetime(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') || s[13] != ':' ||
        s[16] != ':')
        return std::nullopt;
    auto fields = date_time_fields(s);
    if (!fields) return std::nullopt;
    DateTimeValue v = *fields;
    std::size_t pos = 19;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        ++pos;
        std::uint32_t scale = 100'000'000;
        const std::size_t start = pos;
        // Nine digits count: ".5" gives 500,000,000 ns, and after the ninth digit scale is 0, so
        // further digits are read but add nothing.
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            v.nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    // The whole remainder must be an offset, so trailing text rejects the date. "Z" stores an
    // offset of 0, while a missing zone leaves the offset empty.
    if (pos < s.size()) {
        auto offset = parse_offset_exact(s.substr(pos));
        if (!offset) return std::nullopt;
        v.offset_seconds = offset;
    }
    return v;
}

}  // namespace kestil::media
