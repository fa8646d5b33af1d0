// Capture times: parsing the date forms of EXIF and of video containers, and turning a date
// into `taken_at` (local wall-clock ms counted as if UTC) and the zone offset in minutes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestil::media {

// A date and time as written in the file. With an offset, the fields are the wall-clock
// time at that offset (UTC time plus the offset).
struct DateTimeValue {
    std::int32_t year = 1970;
    std::uint32_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
    std::optional<std::int32_t> offset_seconds;  // east of UTC
};

struct CaptureTime {
    std::optional<std::int64_t> taken_at;
    std::optional<std::int32_t> tz_offset_min;
    bool operator==(const CaptureTime&) const = default;
};

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
bool is_real_date_time(const DateTimeValue& v);

// No capture time for dates that are not real (month 13, 31 February, hour 24, second 60)
// or that fall on or before 1904-01-02: zero QuickTime times mean "unknown".
CaptureTime exif_datetime_to_taken_at(const DateTimeValue& v);

// A file time (ms since 1970 UTC) as local wall-clock ms counted as if that local time were
// UTC: the form of `taken_at`, with the zone rules (DST included) in force at that instant
// from the system's time-zone database. A time the C library cannot convert is returned as is.
std::int64_t local_wall_clock_ms(std::int64_t utc_ms);

// "YYYY:MM:DD HH:MM:SS" at the start of the text (anything may follow); only the shape is checked.
std::optional<DateTimeValue> parse_exif_datetime(std::string_view text);
// An EXIF offset tag: "+09:00", "-05:30" (also without the colon).
std::optional<std::int32_t> parse_utc_offset(std::string_view text);
// Container dates: "YYYY-MM-DD[T ]HH:MM:SS[.fraction][Z|±HH:MM|±HHMM|±HH]".
std::optional<DateTimeValue> parse_iso8601_datetime(std::string_view text);

}  // namespace kestil::media
