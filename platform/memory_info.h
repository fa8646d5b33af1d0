// Physical memory figures of the machine (total and available), read from /proc/meminfo. Read by
// the thumbnail worker sizing at start and by its governor every few seconds.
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

// "MemTotal:" and "MemAvailable:" lines in kB, in bytes; none when either is missing or unreadable.
std::optional<MemoryStatus> parse_meminfo(std::string_view text);

// parse_meminfo of the file; none when it cannot be read.
std::optional<MemoryStatus> read_memory_status(const std::string& meminfo_path);
std::optional<MemoryStatus> query_memory_status();  // /proc/meminfo

}  // namespace kestil::platform
