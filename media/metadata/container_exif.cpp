// libexiv2 behind a value-returning call: its exceptions and its log output stay in here.
#include "media/metadata/container_exif.h"

#include <mutex>

// exiv2 0.27 declares its handles with std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace kestil::media {

namespace {

// Sets up process-wide library state, so it must run before the first file is opened. call_once
// makes concurrent first callers wait until the setup has finished.
void prepare_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Odd files make exiv2 print warnings; the scan reports nothing for them.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(nullptr);
        Exiv2::XmpParser::initialize();
        // Support for ISO base media files such as HEIF is off in this library until it is
        // enabled.
        Exiv2::enableBMFF(true);
    });
}

// The pointer refers into `data` and holds only while that container lives unchanged. Null means
// the tag is absent.
const Exiv2::Exifdatum* find(const Exiv2::ExifData& data, const char* key) {
    auto it = data.findKey(Exiv2::ExifKey(key));
    return it == data.end() ? nullptr : &*it;
}

// NULs are removed only at the end, where fixed-length fields carry padding; white space goes from
// both ends.
std::string trim_white(std::string s) {
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && (white(s.back()) || s.back() == '\0')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && white(s[i])) ++i;
    return s.substr(i);
}

// Empty when the tag is absent or its text has the wrong shape. A well-shaped date that is not
// real, such as "0000:00:00 00:00:00", gives a present CaptureTime without taken_at, and fields_of
// then does not try the next date tag.
std::optional<CaptureTime> date_of(const Exiv2::ExifData& data, const char* date_key, const char* offset_key) {
    const Exiv2::Exifdatum* date = find(data, date_key);
    if (!date) return std::nullopt;
    auto parsed = parse_exif_datetime(date->toString());
    if (!parsed) return std::nullopt;
    // An offset that does not parse leaves the date usable, just without a zone.
    if (const Exiv2::Exifdatum* offset = find(data, offset_key)) parsed->offset_seconds = parse_utc_offset(offset->toString());
    return exif_datetime_to_taken_at(*parsed);
}

// Combines degrees, minutes and seconds into signed decimal degrees: 35/1, 30/1, 36/1 gives 35 +
// 0.5 + 0.01 = 35.51, or -35.51 when the reference text starts with `negative`. Without a
// reference tag the value stays positive.
std::optional<double> coordinate(const Exiv2::ExifData& data, const char* key, const char* ref_key, char negative) {
    const Exiv2::Exifdatum* value = find(data, key);
    if (!value || value->count() < 3 ||
        (value->typeId() != Exiv2::unsignedRational && value->typeId() != Exiv2::signedRational))
        return std::nullopt;
    double v = 0;
    const double scale[3] = {1, 60, 3600};
    // Unsigned rationals are read as stored: toRational() would wrap numerators above 2^31.
    const auto* unsigned_values = dynamic_cast<const Exiv2::URationalValue*>(&value->value());
    for (long i = 0; i < 3; ++i) {
        double num, den;
        if (unsigned_values && static_cast<std::size_t>(i) < unsigned_values->value_.size()) {
            num = unsigned_values->value_[static_cast<std::size_t>(i)].first;
            den = unsigned_values->value_[static_cast<std::size_t>(i)].second;
        } else {
            const Exiv2::Rational r = value->toRational(i);
            num = r.first;
            den = r.second;
        }
        // One zero denominator discards the whole coordinate, since the division would give
        // infinity or NaN.
        if (den == 0) return std::nullopt;
        v += num / den / scale[i];
    }
    if (const Exiv2::Exifdatum* ref = find(data, ref_key)) {
        const std::string text = ref->toString();
        if (!text.empty() && text[0] == negative) v = -v;
    }
    return v;
}

ContainerExif fields_of(const Exiv2::ExifData& data) {
    ContainerExif out;
    // Only a SHORT is accepted. The number is passed on as stored, without a check that it is a
    // defined orientation.
    if (const Exiv2::Exifdatum* o = find(data, "Exif.Image.Orientation");
        o && o->typeId() == Exiv2::unsignedShort && o->count() > 0)
        out.orientation = static_cast<std::uint16_t>(o->toLong(0));
    auto capture = date_of(data, "Exif.Photo.DateTimeOriginal", "Exif.Photo.OffsetTimeOriginal");
    // Each date is read with its own offset tag, so the digitized offset is not applied to the
    // original time.
    if (!capture) capture = date_of(data, "Exif.Photo.DateTimeDigitized", "Exif.Photo.OffsetTimeDigitized");
    if (capture) out.capture = *capture;
    auto lat = coordinate(data, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'S');
    auto lon = coordinate(data, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'W');
    // A position needs both halves; a lone latitude or longitude is dropped.
    if (lat && lon) out.gps = GpsPosition{*lat, *lon};
    if (const Exiv2::Exifdatum* model = find(data, "Exif.Image.Model")) {
        std::string text = trim_white(model->toString());
        if (!text.empty()) out.camera = std::move(text);
    }
    return out;
}

}  // namespace

Result<ContainerExif> read_container_exif(const std::string& path) {
    prepare_exiv2();
    try {
        // A file object of our own, so that no path is ever taken for a URL.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
        // Passing the auto_ptr hands the file object to the library, so `io` is null afterwards
        // and must not be used.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
        if (!image.get()) return err("unknown container");
        // The image has no EXIF entries until this call. fields_of then copies what it needs, so
        // its result does not depend on the image.
        image->readMetadata();
        return fields_of(image->exifData());
    } catch (const std::exception& e) {
        return err(std::string("container read failed: ") + e.what());
    } catch (...) {
        // Catches what does not derive from std::exception, so that nothing thrown by the library
        // leaves the function.
        return err("container read failed");
    }
}

}  // namespace kestil::media

#pragma GCC diagnostic pop
