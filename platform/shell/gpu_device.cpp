// The render-node probe: only the names in the folder are read, nothing is opened.
#include "platform/shell/gpu_device.h"

#include <dirent.h>

#include <cctype>
#include <string_view>

namespace kestil::shell {

namespace {

bool render_node_name(std::string_view name) {
    constexpr std::string_view prefix = "renderD";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    for (char c : name.substr(prefix.size()))
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

bool gpu_render_node_present(const std::string& dri_dir) {
    DIR* dir = opendir(dri_dir.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (render_node_name(entry->d_name)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace kestil::shell
