// The worker's device from the model-ready marker.
#include "analysis/tags/runtime/worker_device.h"

#include "analysis/tags/tag_files.h"

namespace kestil::tags {

std::optional<std::string> marker_device(std::string_view marker) {
    std::size_t at = 0;
    while (at < marker.size()) {
        std::size_t end = marker.find('\n', at);
        if (end == std::string_view::npos) end = marker.size();
        std::string_view line = marker.substr(at, end - at);
        // A last line without a line feed has end at the size, so at becomes size + 1 and the loop
        // test must be < rather than !=.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // substr(0, 7) clamps on a shorter line instead of throwing, and a bare "device=" gives an
        // empty string, not none.
        if (line.substr(0, 7) == "device=") return std::string(line.substr(7));
    }
    return std::nullopt;
}

std::string read_model_ready_marker(const AutoTagLayout& layout, const std::optional<std::string>& device_variable) {
    std::optional<std::string> device;
    if (auto marker = read_setup_text_or_none(layout.model_marker)) device = marker_device(*marker);
    if (device_variable && (*device_variable == "cpu" || *device_variable == "cuda")) return *device_variable;
    // An empty optional never equals "cpu", so a marker that could not be read and one without a
    // device line both end as "auto".
    return device == "cpu" ? "cpu" : "auto";
}

}  // namespace kestil::tags
