// Formatting the camera rows: units, the exposure-time fraction and the flash answer.
#include "media/metadata/camera_info.h"

#include <charconv>

#include "common/i18n.h"
#include "media/io/read_permits.h"
#include "media/metadata/exif_fields.h"

namespace kestil::media {

namespace {

// Turns the entries of an Exif block into translated label and value rows. read_camera_info loads
// the block under a disk permit and passes it to format_camera_rows, which goes through kRows,
// lets value_text pick a formatter by Form, adds prefix and suffix, and appends the flash answer
// last. Tags that are missing or blank produce no row.
std::string shortest_decimal(double v) {
    // Fixed notation writes out every leading or trailing zero, so the smallest and largest
    // doubles need over 300 characters; 400 holds them.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

enum class Form { text, number, decimal, exposure, focal_35mm };

struct RowSpec {
    const char* key;
    Ifd ifd;
    std::uint16_t tag;
    Form form;
    const char* prefix;
    const char* suffix;
};

// The order here is the order of the rows shown.
constexpr RowSpec kRows[] = {
    {"metadata.make", Ifd::primary, 0x010F, Form::text, "", ""},
    {"metadata.model", Ifd::primary, 0x0110, Form::text, "", ""},
    {"metadata.lens", Ifd::exif, 0xA434, Form::text, "", ""},
    {"metadata.focal_length", Ifd::exif, 0x920A, Form::decimal, "", " mm"},
    {"metadata.focal_length_35mm", Ifd::exif, 0xA405, Form::focal_35mm, "", " mm"},
    {"metadata.aperture", Ifd::exif, 0x829D, Form::decimal, "f/", ""},
    {"metadata.shutter_speed", Ifd::exif, 0x829A, Form::exposure, "", " s"},
    {"metadata.iso", Ifd::exif, 0x8827, Form::number, "", ""},
    {"metadata.exposure_bias", Ifd::exif, 0x9204, Form::decimal, "", " EV"},
};

constexpr std::uint16_t kFlash = 0x9209;

std::string value_text(const TiffEntry& e, Form form) {
    switch (form) {
        case Form::text: return exif_text_value(e);
        case Form::number: return exif_number_value(e);
        case Form::decimal: return exif_decimal_value(e);
        case Form::exposure: return exif_exposure_time(e);
        case Form::focal_35mm:
            if (e.is_unsigned_integer() && e.unsigned_at(0) == 0u) return "unknown";
            return exif_number_value(e);
    }
    return {};
}

}  // namespace

// Values are joined with ", " up to the first unreadable one, and 28/10 gives "2.8". Types other
// than the two rationals go to exif_number_value.
std::string exif_decimal_value(const TiffEntry& e) {
    if (e.type != TiffType::rational && e.type != TiffType::srational) return exif_number_value(e);
    std::string out;
    for (std::size_t i = 0; i < e.count; ++i) {
        auto r = e.rational_at(i);
        if (!r) break;
        if (i) out += ", ";
        // A zero denominator has no decimal; the fraction is shown as stored.
        out += r->second == 0 ? *e.number_at(i)
                              : shortest_decimal(static_cast<double>(r->first) / static_cast<double>(r->second));
    }
    return out;
}

// Times under one second become "1/x": 10/1250 gives "1/125", while 5/2 gives "2.5". Only the
// first value counts, and a zero on either side goes to exif_number_value, which avoids dividing
// by zero.
std::string exif_exposure_time(const TiffEntry& e) {
    auto r = e.type == TiffType::rational ? e.rational_at(0) : std::nullopt;
    if (!r || r->second == 0 || r->first == 0) return exif_number_value(e);
    const auto [a, b] = *r;
    if (a < b) return "1/" + shortest_decimal(static_cast<double>(b) / static_cast<double>(a));
    return shortest_decimal(static_cast<double>(a) / static_cast<double>(b));
}

std::vector<CameraInfoRow> format_camera_rows(const ExifBlock& block, std::string_view locale) {
    std::vector<CameraInfoRow> rows;
    for (const RowSpec& spec : kRows) {
        const TiffEntry* e = block.find(spec.ifd, spec.tag);
        if (!e) continue;
        std::string text = value_text(*e, spec.form);
        // Tested before the prefix and suffix are added; otherwise a blank aperture would show as
        // a bare "f/".
        if (trim_blanks_and_quotes(text).empty()) continue;
        text = trim_blanks_and_quotes(std::string(spec.prefix) + text + spec.suffix);
        if (text.empty()) continue;
        rows.push_back({i18n::translate(locale, spec.key), std::move(text)});
    }
    if (const TiffEntry* flash = block.find(Ifd::exif, kFlash); flash && flash->is_unsigned_integer()) {
        if (auto v = flash->unsigned_at(0)) {
            // Only bit 0 decides the answer, as the other bits carry further flash details: 25
            // gives yes, 16 gives no.
            rows.push_back({i18n::translate(locale, "metadata.flash"),
                            i18n::translate(locale, (*v & 1) ? "metadata.flash_yes" : "metadata.flash_no")});
        }
    }
    return rows;
}

std::vector<CameraInfoRow> read_camera_info(const std::string& path, std::string_view locale) {
    auto permit = acquire_disk_permit(path, ReadClass::interactive);
    auto block = read_exif_block_from_file(path);
    // Released before the result is tested, so the early return cannot keep the permit, and
    // formatting runs without it.
    release_disk_permit(permit);
    if (!block) return {};
    return format_camera_rows(*block, locale);
}

}  // namespace kestil::media
