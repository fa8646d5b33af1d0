// Date forms, the capture-time conversion, ISO 6709 positions and the media kind table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "media/metadata/capture_time.h"
#include "media/metadata/iso6709.h"
#include "media/metadata/media_kind.h"

namespace kestil::media {
namespace {

// Checks the pure conversions from text to time, position and media kind, mostly as tables of
// input and expected value. Parsing and conversion are two steps, and a text that fails to parse
// is compared as an empty CaptureTime. A capture time is the wall clock of the place counted as if
// it were UTC: 07:08:09 at +09:00 and the same text without a zone both give 1620284889000, and
// the offset is kept apart in minutes. Fractions are cut to milliseconds, and a date can parse and
// still give no time, as 1904-01-01 does.
TEST(CaptureTime, ZoneOffsetConversion) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> taken_at;
        std::optional<std::int32_t> tz;
    } cases[] = {
        {"2021-05-06T07:08:09+0900", 1620284889000, 540},
        {"2021-05-06T07:08:09+09:00", 1620284889000, 540},
        {"2021-05-05T22:08:09.000000Z", 1620252489000, 0},
        {"2021-05-05T22:08:09.5Z", 1620252489500, 0},
        {"2021-05-06 07:08:09.123456789-05:30", 1620284889123, -330},
        {"2021-05-06T07:08:09", 1620284889000, std::nullopt},
        {"1904-01-01T00:00:00Z", std::nullopt, std::nullopt},
        {"2021-02-29T00:00:00Z", std::nullopt, std::nullopt},
        {"2021-05-06T07:08:09+24:00", std::nullopt, std::nullopt},
        {"2021-05-06T07:08:09 junk", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_iso8601_datetime(c.text);
        CaptureTime t = parsed ? exif_datetime_to_taken_at(*parsed) : CaptureTime{};
        EXPECT_EQ(t.taken_at, c.taken_at) << c.text;
        EXPECT_EQ(t.tz_offset_min, c.tz) << c.text;
    }
}

// This form has no zone, so the offset stays empty in every case. The separators are fixed and
// each field has its full width, which is why a one-digit second is refused.
TEST(CaptureTime, ExifDateTimeForm) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> taken_at;
    } cases[] = {
        {"2021:05:06 07:08:09", 1620284889000},
        {"2021:05:06 07:08:09  ", 1620284889000},  // what follows the 19 characters is not read
        {"2021-05-06 07:08:09", std::nullopt},  // the ISO separators are another form
        {"2021:05:06T07:08:09", std::nullopt},
        {"2021:05:06 07:08:0x", std::nullopt},
        {"2021:05:06 07:08:9", std::nullopt},
        {"    :  :     :  :  ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_exif_datetime(c.text);
        CaptureTime t = parsed ? exif_datetime_to_taken_at(*parsed) : CaptureTime{};
        EXPECT_EQ(t.taken_at, c.taken_at) << c.text;
        EXPECT_EQ(t.tz_offset_min, std::nullopt) << c.text;
    }
}

TEST(CaptureTime, OffsetInSecondsRoundsTowardZero) {
    // -90 seconds is -1.5 minutes and becomes -1, where rounding down would give -2. 89 seconds is
    // just under 1.5 minutes and becomes 1.
    DateTimeValue v{2021, 5, 6, 7, 8, 9, 0, -90};
    EXPECT_EQ(exif_datetime_to_taken_at(v).tz_offset_min, -1);
    v.offset_seconds = 89;
    EXPECT_EQ(exif_datetime_to_taken_at(v).tz_offset_min, 1);
}

TEST(CaptureTime, ExifOffsetTags) {
    // The result is in seconds: 9 * 3600 = 32400, and -05:30 is -(5 * 3600 + 30 * 60) = -19800,
    // with the sign covering the minutes too.
    EXPECT_EQ(parse_utc_offset("+09:00"), 32400);
    EXPECT_EQ(parse_utc_offset("-05:30"), -19800);
    EXPECT_EQ(parse_utc_offset("+0100"), 3600);
    EXPECT_EQ(parse_utc_offset("   :  "), std::nullopt);
    EXPECT_EQ(parse_utc_offset("+9:00"), std::nullopt);
}

TEST(CaptureTime, DaysFromCivil) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    // 30 years with 7 leap days make 10957 days, then 31 for January and 29 for February, so the
    // leap day of 2000 is counted.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(1904, 1, 1), -24107);
}

// Sets TZ for one test and puts the old value back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        // The old value is copied into a string at once, because the setenv below may invalidate
        // the pointer getenv returned.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again. The zone is shared by the whole process, so no other
        // thread may rely on local time while this object lives.
        tzset();
    }
    ~ZoneScope() {
        // A variable that was not set before is removed again and not left behind as an empty one.
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(CaptureTime, FileTimesBecomeLocalWallClockWithThatDaysRules) {
    ZoneScope zone(":America/New_York");
    // The offset depends on the date converted, not on today's: 5 hours in January, 4 in July.
    // -1500 ms is two seconds before 1970 plus 500 ms, so the split into seconds must round down
    // for the milliseconds to survive.
    struct Case {
        std::int64_t utc_ms;
        std::int64_t local_ms;
    } cases[] = {
        {1609502400000, 1609502400000 - 5 * 3600000},  // 2021-01-01 12:00 UTC, standard time
        {1625140800000, 1625140800000 - 4 * 3600000},  // 2021-07-01 12:00 UTC, daylight time
        {-1500, -1500 - 5 * 3600000},                  // before 1970, with its milliseconds
    };
    for (const auto& c : cases) EXPECT_EQ(local_wall_clock_ms(c.utc_ms), c.local_ms) << c.utc_ms;
}

TEST(Iso6709, Forms) {
    // The digits before the decimal point decide the form: 35 is degrees, 3540 degrees and
    // minutes, 354000 adds seconds, and longitudes have one degree digit more. Refused are a
    // latitude over 90, 60 minutes, a missing sign or longitude, a point without digits and text
    // after the slash.
    struct Case {
        const char* text;
        std::optional<GpsPosition> expected;
    } cases[] = {
        {"+35.6586+139.7454+040.000/", GpsPosition{35.6586, 139.7454}},
        {"-33.8688+151.2093/", GpsPosition{-33.8688, 151.2093}},
        {"+35.6586-139.7454", GpsPosition{35.6586, -139.7454}},
        {"+3540+13945/", GpsPosition{35 + 40.0 / 60, 139 + 45.0 / 60}},
        {"+354000+1394500/", GpsPosition{35 + 40.0 / 60, 139 + 45.0 / 60}},
        {"+3540.5+13945.5/", GpsPosition{35 + 40.5 / 60, 139 + 45.5 / 60}},
        {"+40.20361-075.00417CRSWGS_84/", GpsPosition{40.20361, -75.00417}},
        {"+95.0+010.0/", std::nullopt},
        {"+3560+13945/", std::nullopt},
        {"35.6586+139.7454/", std::nullopt},
        {"+35.6586/", std::nullopt},
        {"+35.6586+139.7454/x", std::nullopt},
        {"+35.+139.7454/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = parse_iso6709(c.text);
        // Stops when one side is empty and the other is not, so the expected value can be read
        // without a check below.
        ASSERT_EQ(p.has_value(), c.expected.has_value()) << c.text;
        if (p) {
            EXPECT_DOUBLE_EQ(p->lat, c.expected->lat) << c.text;
            EXPECT_DOUBLE_EQ(p->lon, c.expected->lon) << c.text;
        }
    }
}

TEST(MediaKind, ByExtension) {
    // The text after the last dot decides, in either letter case, so photo.jpg.txt is no photo. A
    // name that only starts with a dot, or ends with one, has no extension.
    struct Case {
        const char* path;
        std::optional<MediaKind> kind;
    } cases[] = {
        {"/p/IMG_1.JPG", MediaKind::photo},
        {"/p/clip.M2TS", MediaKind::video},
        {"/p/a.heic", MediaKind::photo},
        {"/p/raw.Rw2", MediaKind::photo},
        {"/p/movie.wmv", MediaKind::video},
        {"/p/.jpg", std::nullopt},
        {"/p/readme", std::nullopt},
        {"/p/name.", std::nullopt},
        {"/p/photo.jpg.txt", std::nullopt},
        {"/p/..", std::nullopt},
        {"/", std::nullopt},
        {"/p/a.jp\xff", std::nullopt},
        {"/p/archive.JPEG", MediaKind::photo},
        {"/p/x.svg", std::nullopt},
        {"/p/notes.txt", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(media_kind_by_extension(c.path), c.kind) << c.path;
}

}  // namespace
}  // namespace kestil::media
