// Reading the scan's fields out of a parsed EXIF block.
#include "media/metadata/exif_fields.h"

#include <cmath>
#include <cstdio>

namespace kestil::media {

namespace {

// Turns the entries of a parsed block into an ExifFields record. read_exif_fields drives the work:
// it asks one helper each for orientation, capture time and the two GPS coordinates, then builds
// the camera name from the model entry. The helpers look up their own tags and fall back to a
// default or an empty value, so one damaged field does not cost the others. The text functions put
// ASCII strings in quotes, and the camera name is trimmed afterwards to lose them again.
constexpr std::uint16_t kOrientation = 0x0112;
constexpr std::uint16_t kModel = 0x0110;
constexpr std::uint16_t kDateTime = 0x0132;
constexpr std::uint16_t kDateTimeOriginal = 0x9003;
constexpr std::uint16_t kGpsLatitudeRef = 1, kGpsLatitude = 2, kGpsLongitudeRef = 3, kGpsLongitude = 4;

// Only the low 16 bits are kept, so 0x10006 reads as 6. Values outside 1 to 8 pass through
// unchanged.
std::uint16_t orientation_of(const ExifBlock& block) {
    const TiffEntry* e = block.find(Ifd::primary, kOrientation);
    if (!e || !e->is_unsigned_integer()) return 1;
    auto v = e->unsigned_at(0);
    return v ? static_cast<std::uint16_t>(*v & 0xFFFF) : 1;
}

// d + m/60 + s/3600 of a RATIONAL value with at least three elements, negated by the reference.
std::optional<double> gps_coordinate(const ExifBlock& block, std::uint16_t tag, std::uint16_t ref_tag,
                                     std::string_view negative_ref) {
    const TiffEntry* value = block.find(Ifd::gps, tag);
    const TiffEntry* ref = block.find(Ifd::gps, ref_tag);
    if (!value || !ref || value->type != TiffType::rational || value->count < 3) return std::nullopt;
    double parts[3];
    for (std::size_t i = 0; i < 3; ++i) {
        auto r = value->rational_at(i);
        if (!r) return std::nullopt;
        // Should a zero denominator come through, the division gives infinity or NaN, which
        // read_exif_fields drops with its isfinite test.
        parts[i] = static_cast<double>(r->first) / static_cast<double>(r->second);
    }
    // For example 35, 39, 30 gives 35 + 0.65 + 0.00833 = 35.65833, and the reference "S" turns it
    // into -35.65833.
    double v = parts[0] + parts[1] / 60 + parts[2] / 3600;
    auto refs = ref->strings();
    if (!refs.empty() && refs.front() == negative_ref) v = -v;
    return v;
}

CaptureTime capture_of(const ExifBlock& block, bool& has_field) {
    const TiffEntry* e = block.find(Ifd::exif, kDateTimeOriginal);
    // DateTime is consulted only when DateTimeOriginal is absent; a malformed DateTimeOriginal is
    // not replaced by it.
    if (!e) e = block.find(Ifd::primary, kDateTime);
    has_field = e != nullptr;
    if (!e || e->type != TiffType::ascii) return {};
    auto strings = e->strings();
    if (strings.empty()) return {};
    auto parsed = parse_exif_datetime(strings.front());
    if (!parsed) return {};
    return exif_datetime_to_taken_at(*parsed);
}

}  // namespace

std::string trim_blanks_and_quotes(std::string_view text) {
    auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"'; };
    while (!text.empty() && strip(text.front())) text.remove_prefix(1);
    while (!text.empty() && strip(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string exif_number_value(const TiffEntry& entry) {
    std::string out;
    for (std::size_t i = 0; i < entry.count; ++i) {
        auto n = entry.number_at(i);
        // The list ends at the first unreadable element, keeping those before it.
        if (!n) break;
        if (i) out += ", ";
        out += *n;
    }
    return out;
}

std::string exif_text_value(const TiffEntry& entry) {
    if (entry.type != TiffType::ascii) return exif_number_value(entry);
    std::string out;
    bool first = true;
    for (const auto& s : entry.strings()) {
        if (!first) out += ", ";
        first = false;
        out.push_back('"');
        for (unsigned char c : s) {
            if (c >= 0x20 && c < 0x7F) {
                out.push_back(static_cast<char>(c));
            } else {
                // Room for the backslash, the x, two hex digits and the closing NUL.
                char buf[5];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            }
        }
        out.push_back('"');
    }
    return out;
}

ExifFields read_exif_fields(const ExifBlock& block) {
    ExifFields f;
    f.orientation = orientation_of(block);
    f.capture = capture_of(block, f.has_date_field);
    auto lat = gps_coordinate(block, kGpsLatitude, kGpsLatitudeRef, "S");
    auto lon = gps_coordinate(block, kGpsLongitude, kGpsLongitudeRef, "W");
    // Both coordinates are needed, and exactly 0, 0 counts as no position.
    if (lat && lon && std::isfinite(*lat) && std::isfinite(*lon) && !(*lat == 0 && *lon == 0))
        f.gps = GpsPosition{*lat, *lon};
    if (const TiffEntry* model = block.find(Ifd::primary, kModel)) {
        // Blanks inside the quotes go too: "Model A " with its quotes becomes Model A. A value of
        // blanks alone leaves the camera unset.
        std::string text = trim_blanks_and_quotes(exif_text_value(*model));
        if (!text.empty()) f.camera = std::move(text);
    }
    return f;
}

}  // namespace kestil::media
