// Reading the memory figures.
#include "platform/memory_info.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace kestil::platform {

namespace {
std::optional<std::uint64_t> field_kib(std::string_view text, std::string_view name) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, name.size()) != name) continue;
        line.remove_prefix(name.size());
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (ec != std::errc() || ptr == line.data()) return std::nullopt;
        if (value > UINT64_MAX / 1024) return std::nullopt;
        return value;
    }
    return std::nullopt;
}
}  // namespace

std::optional<MemoryStatus> parse_meminfo(std::string_view text) {
    auto total = field_kib(text, "MemTotal:");
    auto available = field_kib(text, "MemAvailable:");
    if (!total || !available) return std::nullopt;
    return MemoryStatus{*total * 1024, *available * 1024};
}

std::optional<MemoryStatus> query_memory_status() {
    std::ifstream in("/proc/meminfo");
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return parse_meminfo(buffer.str());
}

}  // namespace kestil::platform
