// The exiv2 camera-details reader.
#include "app/browse/camera_info_reader.h"

#include <exiv2/exiv2.hpp>

#include <mutex>

#include "library/i18n.h"
#include "library/query/text_fold.h"

namespace kestil::browse {

namespace {
struct TagLabel {
    const char* key;
    const char* message;
};
constexpr TagLabel kTags[] = {
    {"Exif.Image.Make", "metadata.make"},
    {"Exif.Image.Model", "metadata.model"},
    {"Exif.Photo.LensModel", "metadata.lens"},
    {"Exif.Photo.FocalLength", "metadata.focal_length"},
    {"Exif.Photo.FocalLengthIn35mmFilm", "metadata.focal_length_35mm"},
    {"Exif.Photo.FNumber", "metadata.aperture"},
    {"Exif.Photo.ExposureTime", "metadata.shutter_speed"},
    {"Exif.Photo.ISOSpeedRatings", "metadata.iso"},
    {"Exif.Photo.ExposureBiasValue", "metadata.exposure_bias"},
};
}  // namespace

CameraRows read_camera_info_exiv2(const std::string& path, std::string_view locale) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
    CameraRows rows;
    try {
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return rows;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (exif.empty()) return rows;
        for (const auto& t : kTags) {
            auto it = exif.findKey(Exiv2::ExifKey(t.key));
            if (it == exif.end()) continue;
            std::string text(query::trim_white_space(it->print(&exif)));
            if (text.empty()) continue;
            rows.emplace_back(i18n::translate(locale, t.message), std::move(text));
        }
        auto flash = exif.findKey(Exiv2::ExifKey("Exif.Photo.Flash"));
        if (flash != exif.end() && flash->count() > 0) {
            const bool fired = (flash->toLong(0) & 1) != 0;
            rows.emplace_back(i18n::translate(locale, "metadata.flash"),
                              i18n::translate(locale, fired ? "metadata.flash_yes" : "metadata.flash_no"));
        }
    } catch (...) {
        // A file exiv2 cannot read has no details; whatever was read stays.
    }
    return rows;
}

}  // namespace kestil::browse
