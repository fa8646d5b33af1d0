// Physical memory figures of the machine (total and available), read from /proc/meminfo.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestil::platform {

struct MemoryStatus {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};

// "MemTotal:" and "MemAvailable:" in kB; none when either is missing or unreadable.
std::optional<MemoryStatus> parse_meminfo(std::string_view text);
std::optional<MemoryStatus> query_memory_status();

}  // namespace kestil::platform
