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

// Makes the allocator give blocks of a picture's size back to the system as soon as they are
// freed. By default glibc raises its threshold for mapping blocks after the first large free,
// and then every worker thread's pool keeps its largest picture for good; with the threshold
// fixed, the memory a process holds follows what its work holds (the thumbnail and export
// budgets bound that). Called once at the start of the process.
void release_large_blocks_promptly();

}  // namespace kestil::platform
