// Reading the memory figures.
#include "platform/memory_info.h"

#include <malloc.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace kestil::platform {

namespace {

// The value of the line "Name:   123 kB", in bytes.
std::optional<std::uint64_t> meminfo_value(std::string_view text, std::string_view name) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line may lack a newline; it then ends with the text, and the next position lies
        // past the end, which stops the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // The colon must follow the name directly, so a longer name with the same beginning is
        // skipped. The size test keeps the index in range.
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
        line.remove_prefix(name.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t kib = 0;
        auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
        // A matching line that cannot be read ends the search with none; later lines are not
        // tried.
        if (ec != std::errc() || p == line.data()) return std::nullopt;
        std::string_view unit(p, line.data() + line.size() - p);
        while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
        while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\r')) unit.remove_suffix(1);
        if (unit != "kB") return std::nullopt;
        // Checked before multiplying, since the product would wrap round. A line with 2048 kB
        // gives 2097152 bytes.
        if (kib > UINT64_MAX / 1024) return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

}  // namespace

std::optional<MemoryStatus> parse_meminfo(std::string_view text) {
    auto total = meminfo_value(text, "MemTotal");
    auto available = meminfo_value(text, "MemAvailable");
    if (!total || !available) return std::nullopt;
    return MemoryStatus{*total, *available};
}

std::optional<MemoryStatus> read_memory_status(const std::string& meminfo_path) {
    std::ifstream in(meminfo_path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file adds nothing to the text, so parsing finds neither line and the result is
    // none.
    text << in.rdbuf();
    return parse_meminfo(text.str());
}

std::optional<MemoryStatus> query_memory_status() { return read_memory_status("/proc/meminfo"); }

void release_large_blocks_promptly() {
    // Requests from 1 MiB up that free heap space cannot serve get a mapping of their own, which
    // free returns to the system directly. Smaller blocks stay in the heap, whose free top is
    // trimmed once it exceeds 2 MiB.
    constexpr int kMapAtBytes = 1 << 20;  // far below a picture, far above the small objects
    ::mallopt(M_MMAP_THRESHOLD, kMapAtBytes);
    ::mallopt(M_TRIM_THRESHOLD, 2 * kMapAtBytes);
}

}  // namespace kestil::platform
