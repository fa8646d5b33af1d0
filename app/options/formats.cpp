// Mapping of the format switches onto the 30 known extensions.
#include "app/options/formats.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestil::app {

namespace {

struct Extension {
    std::string_view name;
    bool FormatOptions::*own;
    bool FormatOptions::*group;  // null when the extension has no group switch
    bool photo;
};

using F = FormatOptions;

// Table order: the order of the disabled list.
constexpr std::array<Extension, 30> kExtensions = {{
    {"jpg", &F::jpg, nullptr, true},       {"jpeg", &F::jpeg, nullptr, true},
    {"jpe", &F::jpe, nullptr, true},       {"bmp", &F::bmp, nullptr, true},
    {"gif", &F::gif, nullptr, true},       {"png", &F::png, nullptr, true},
    {"tga", &F::tga, nullptr, true},       {"psd", &F::psd, nullptr, true},
    {"tif", &F::tif, &F::tiff, true},      {"tiff", &F::tiff_ext, &F::tiff, true},
    {"webp", &F::webp, nullptr, true},     {"heic", &F::heic, &F::heif, true},
    {"heif", &F::heif_ext, &F::heif, true}, {"cr2", &F::cr2, &F::raw, true},
    {"cr3", &F::cr3, &F::raw, true},       {"nef", &F::nef, &F::raw, true},
    {"arw", &F::arw, &F::raw, true},       {"dng", &F::dng, &F::raw, true},
    {"orf", &F::orf, &F::raw, true},       {"rw2", &F::rw2, &F::raw, true},
    {"raf", &F::raf, &F::raw, true},       {"mp4", &F::mp4, &F::video, false},
    {"mov", &F::mov, &F::video, false},    {"m4v", &F::m4v, &F::video, false},
    {"avi", &F::avi, &F::video, false},    {"mkv", &F::mkv, &F::video, false},
    {"mts", &F::mts, &F::video, false},    {"m2ts", &F::m2ts, &F::video, false},
    {"3gp", &F::video_3gp, &F::video, false}, {"wmv", &F::wmv, &F::video, false},
}};

// The scanner's order: the order of the enabled list.
constexpr std::array<std::string_view, 30> kKnownOrder = {
    "jpg", "jpeg", "jpe", "png", "gif", "bmp", "webp", "tga", "psd", "heic", "heif", "tif", "tiff", "cr2", "cr3",
    "nef", "arw", "dng", "orf", "rw2", "raf", "mp4", "mov", "m4v", "avi", "mkv", "mts", "m2ts", "3gp", "wmv"};

bool switched_on(const FormatOptions& f, const Extension& e) {
    return f.*e.own && (e.group == nullptr || f.*e.group);
}

}  // namespace

std::vector<std::string> disabled_extensions(const AppOptions& options) {
    std::vector<std::string> out;
    if (!options.scan_photos)
        for (const auto& e : kExtensions)
            if (e.photo) out.emplace_back(e.name);
    for (const auto& e : kExtensions)
        if (!switched_on(options.formats, e)) out.emplace_back(e.name);
    return out;
}

std::vector<std::string> enabled_extensions(const AppOptions& options) {
    const auto disabled = disabled_extensions(options);
    std::vector<std::string> out;
    for (auto name : kKnownOrder)
        if (std::find(disabled.begin(), disabled.end(), name) == disabled.end()) out.emplace_back(name);
    return out;
}

}  // namespace kestil::app
