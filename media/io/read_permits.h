// Per-disk read permits: at most one read at a time reaches each rotating disk, and reads a
// user waits for overtake background work without starving it. Nothing else is limited.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/disk_info.h"

namespace kestil::media {

enum class ReadClass : std::uint8_t { interactive = 0, background = 1 };

class DiskGate;

// A held permit; dropping it or calling release() frees it.
class DiskPermit {
public:
    DiskPermit(DiskPermit&& other) noexcept = default;
    DiskPermit& operator=(DiskPermit&& other) noexcept;
    DiskPermit(const DiskPermit&) = delete;
    DiskPermit& operator=(const DiskPermit&) = delete;
    ~DiskPermit();

    void release();
    std::uint64_t disk_number() const { return disk_number_; }

private:
    friend class DiskIoGate;
    DiskPermit(std::shared_ptr<DiskGate> gate, std::uint64_t disk_number)
        : gate_(std::move(gate)), disk_number_(disk_number) {}
    std::shared_ptr<DiskGate> gate_;
    std::uint64_t disk_number_ = 0;
};

// Waiting counts of one disk's gate, for tests and diagnostics.
struct DiskGateState {
    std::uint64_t waiting_interactive = 0;
    std::uint64_t waiting_background = 0;
    bool busy = false;
};

class DiskIoGate {
public:
    // Bounds on what the process remembers; beyond them new volumes are not gated.
    static constexpr std::size_t kMaxVolumes = 32;
    static constexpr std::size_t kMaxDisks = 32;
    // Interactive grants in a row before a waiting background request is served.
    static constexpr std::uint8_t kInteractiveStreak = 4;

    explicit DiskIoGate(std::shared_ptr<const platform::DiskQuery> query);
    ~DiskIoGate();

    // Blocks until granted; empty when the path's disk is not gated. Never fails.
    std::optional<DiskPermit> acquire(const std::string& path, ReadClass cls);
    // Permits of the distinct gated disks among `paths`, taken in ascending disk order so
    // that two such requests can never wait on each other.
    std::vector<DiskPermit> resolve(std::span<const std::string> paths, ReadClass cls);

    // The state of the gate of `disk_number`, when it has one.
    std::optional<DiskGateState> gate_state(std::uint64_t disk_number);
    bool saturated();

private:
    struct VolumeEntry {
        std::uint64_t disk_number = 0;
        std::shared_ptr<DiskGate> gate;  // null: not gated
    };
    struct Resolved {
        std::uint64_t disk_number;
        std::shared_ptr<DiskGate> gate;
    };
    std::optional<Resolved> resolve_one(const std::string& path);
    static void acquire_gate(DiskGate& gate, ReadClass cls);

    std::shared_ptr<const platform::DiskQuery> query_;
    std::mutex mutex_;  // guards the two maps and the saturated flag; never held while waiting
    std::unordered_map<std::uint64_t, VolumeEntry> volumes_;
    std::unordered_map<std::uint64_t, std::shared_ptr<DiskGate>> disks_;
    bool saturated_ = false;
};

// The process-wide gate over the real /proc and /sys.
DiskIoGate& process_disk_io_gate();

// Puts `gate` behind the free functions below, for every read of the process: the image code's,
// the metadata readers' and the duplicate pass's alike. Null puts the process-wide gate back. A
// test's gate must outlive every read that may take a permit from it.
void use_disk_io_gate(DiskIoGate* gate);

// From the gate in use: the process-wide one unless use_disk_io_gate put another.
std::optional<DiskPermit> acquire_disk_permit(const std::string& path, ReadClass cls);
std::vector<DiskPermit> resolve_disk_permits(std::span<const std::string> paths, ReadClass cls);
void release_disk_permit(std::optional<DiskPermit>& permit);
void release_disk_permits(std::vector<DiskPermit>& permits);

}  // namespace kestil::media
