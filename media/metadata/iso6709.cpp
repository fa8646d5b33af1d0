// The ISO 6709 point parser.
#include "media/metadata/iso6709.h"

#include <charconv>
#include <cmath>
#include <string>

namespace kestil::media {

namespace {

// One signed coordinate at `pos`: sign, `deg_digits` degree digits, then optional minutes and
// seconds digits (told apart by the number of integer digits), then an optional fraction.
std::optional<double> coordinate(std::string_view s, std::size_t& pos, std::size_t deg_digits) {
    // The sign is mandatory because it is also the only separator between latitude and longitude.
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
    const bool negative = s[pos] == '-';
    ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // This count picks the form: with two degree digits, 2 means degrees, 4 degrees and minutes, 6
    // seconds as well; for longitude the counts are 3, 5 and 7.
    const std::size_t int_digits = pos - start;
    std::string fraction;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t f = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == f) return std::nullopt;
        // Kept apart from the integer digits because it belongs to the smallest unit present,
        // whether degrees, minutes or seconds.
        fraction = "0." + std::string(s.substr(f, pos - f));
    }
    auto number = [&](std::size_t from, std::size_t n) {
        double v = 0;
        for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    double frac = 0.0;
    if (!fraction.empty()) {
        auto r = std::from_chars(fraction.data(), fraction.data() + fraction.size(), frac);
        // A fraction too small for a double is accepted; from_chars then leaves frac at 0.
        if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return std::nullopt;
    }
    double value;
    if (int_digits == deg_digits) {
        value = number(start, deg_digits) + frac;
    } else if (int_digits == deg_digits + 2) {
        const double minutes = number(start + deg_digits, 2) + frac;
        if (minutes >= 60) return std::nullopt;
        // For example +3530.5 gives 35 + 30.5 / 60 = 35.50833.
        value = number(start, deg_digits) + minutes / 60;
    } else if (int_digits == deg_digits + 4) {
        const double minutes = number(start + deg_digits, 2);
        const double seconds = number(start + deg_digits + 2, 2) + frac;
        if (minutes >= 60 || seconds >= 60) return std::nullopt;
        value = number(start, deg_digits) + minutes / 60 + seconds / 3600;
    } else {
        return std::nullopt;
    }
    // The sign goes on last so that it covers the minutes and seconds: -3530 is -35.5, not -34.5.
    return negative ? -value : value;
}

}  // namespace

std::optional<GpsPosition> parse_iso6709(std::string_view s) {
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.remove_suffix(1);
    std::size_t pos = 0;
    // Both calls advance the same pos, so the longitude must start exactly where the latitude
    // stopped.
    auto lat = coordinate(s, pos, 2);
    if (!lat) return std::nullopt;
    auto lon = coordinate(s, pos, 3);
    if (!lon) return std::nullopt;
    if (!std::isfinite(*lat) || !std::isfinite(*lon) || std::fabs(*lat) > 90 || std::fabs(*lon) > 180)
        return std::nullopt;
    // An altitude, a CRS name and the terminating '/' may follow; nothing else may.
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        // The altitude is skipped without being checked as a number, since it is not returned.
        ++pos;
        while (pos < s.size() && ((s[pos] >= '0' && s[pos] <= '9') || s[pos] == '.')) ++pos;
    }
    // At the end of the text substr gives an empty view, so the comparison simply fails.
    if (s.substr(pos, 3) == "CRS") {
        while (pos < s.size() && s[pos] != '/') ++pos;
    }
    if (pos < s.size() && s[pos] == '/') ++pos;
    // Leftover text voids the whole position: "+35.6+139.7/x" is refused although both coordinates
    // were read.
    if (pos != s.size()) return std::nullopt;
    return GpsPosition{*lat, *lon};
}

}  // namespace kestil::media
