// Mapping of the format switches onto the media-formats table.
#include "app/options/formats.h"

#include <algorithm>
#include <string_view>

#include "common/media_formats.h"

namespace kestil::app {

namespace {

// The switch of a name among the options' switches.
bool FormatOptions::* switch_named(std::string_view name) {
    for (const auto& field : kFormatFields)
        if (field.name == name) return field.member;
    return nullptr;
}

// The extensions in the order of their own switches in the options (the order of the disabled
// list), each with its switch and its group's.
struct Switched {
    const formats::MediaFormat* format;
    bool FormatOptions::*own;
    bool FormatOptions::*group;  // null when the extension has no group switch
};

std::vector<Switched> extensions_in_option_order() {
    std::vector<Switched> out;
    for (const auto& field : kFormatFields)
        for (const auto& format : formats::kMediaFormats)
            if (format.option == field.name)
                out.push_back({&format, field.member,
                               format.group == formats::FormatGroup::none ? nullptr
                                                                          : switch_named(formats::group_option(format.group))});
    return out;
}

const std::vector<Switched>& switched_extensions() {
    static const std::vector<Switched> table = extensions_in_option_order();
    return table;
}

bool switched_on(const FormatOptions& f, const Switched& e) {
    return f.*e.own && (e.group == nullptr || f.*e.group);
}

}  // namespace

std::vector<std::string> disabled_extensions(const AppOptions& options) {
    std::vector<std::string> out;
    if (!options.scan_photos)
        for (const auto& e : switched_extensions())
            if (!e.format->video) out.emplace_back(e.format->extension);
    for (const auto& e : switched_extensions())
        if (!switched_on(options.formats, e)) out.emplace_back(e.format->extension);
    return out;
}

std::vector<std::string> enabled_extensions(const AppOptions& options) {
    const auto disabled = disabled_extensions(options);
    std::vector<std::string> out;
    for (const auto& format : formats::kMediaFormats)
        if (std::find(disabled.begin(), disabled.end(), format.extension) == disabled.end())
            out.emplace_back(format.extension);
    return out;
}

}  // namespace kestil::app
