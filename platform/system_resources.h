// How much of the machine this process may use: the processors it may run on and the physical
// memory the kernel says is available. Read by the thumbnail worker sizing and its governor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestil::platform {

struct MemoryStatus {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
    // A reading the sizing rules may use: a total, and no more available than the total.
    bool usable() const { return total_bytes != 0 && available_bytes <= total_bytes; }
};

// Processors in this thread's affinity mask (sched_getaffinity), else the online count; at least 1.
unsigned processor_count();

// MemTotal and MemAvailable of a /proc/meminfo text; empty when either line is missing or unreadable.
std::optional<MemoryStatus> parse_meminfo(std::string_view text);

// parse_meminfo of the file; empty when it cannot be read.
std::optional<MemoryStatus> read_memory_status(const std::string& meminfo_path = "/proc/meminfo");

}  // namespace kestil::platform
