// The model source, read like the worker reads it.
#include "analysis/tags/setup/model_source.h"

#include <sys/stat.h>

#include <charconv>

namespace kestil::tags {

namespace {

std::optional<std::string> non_empty(const SettingLookup& setting, const char* name) {
    auto value = setting(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// The worker copies the file when it is one (a link to one counts); only a stat, nothing is read.
bool holds_weights(const std::string& folder) {
    struct stat st;
    return ::stat((folder + "/" + kModelWeightsFile).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::uint64_t> pinned_size(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 15) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (ec != std::errc() || end != text->data() + text->size() || n == 0) return std::nullopt;
    return n;
}

// The host of an http or https address, or empty when it is not one.
std::string host_of(const std::string& url) {
    for (const char* scheme : {"https://", "http://"}) {
        if (url.rfind(scheme, 0) != 0) continue;
        const std::string rest = url.substr(std::char_traits<char>::length(scheme));
        std::string authority = rest.substr(0, rest.find_first_of("/?#"));
        if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
        return authority;
    }
    return {};
}

}  // namespace

ModelSource model_source(const SettingLookup& setting) {
    ModelSource out;
    const auto size = pinned_size(non_empty(setting, kModelSizeVariable));
    if (auto folder = non_empty(setting, kModelSourceVariable); folder && holds_weights(*folder)) {
        out.kind = ModelSourceKind::Folder;
        out.folder = *folder;
        out.bytes = size;
        return out;
    }
    auto url = non_empty(setting, kModelUrlVariable);
    // A download needs its digest and size pinned; the worker refuses it otherwise.
    if (url && non_empty(setting, kModelSha256Variable) && size) {
        const std::string host = host_of(*url);
        if (!host.empty()) {
            out.kind = ModelSourceKind::Download;
            out.host = host;
            out.bytes = size;
        }
    }
    return out;
}

const char* model_source_name(ModelSourceKind kind) {
    switch (kind) {
        case ModelSourceKind::Folder: return "folder";
        case ModelSourceKind::Download: return "download";
        case ModelSourceKind::None: return "none";
    }
    return "none";
}

}  // namespace kestil::tags
