// Per-disk read permits: the volume cache, the disk gates and their grant rule.
#include "media/io/read_permits.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>

namespace kestil::media {

// Lets one permit holder at a time onto each rotating disk and shares the turns between
// interactive and background reads. A path is resolved to its volume and then to its disk's gate
// through a cache under the DiskIoGate mutex; the caller then waits on that gate's own mutex and
// condition until the grant rule admits it. Releasing the permit marks the gate idle and wakes the
// waiters. A path without a gate gets no permit and no wait. The free functions use the gate set
// by use_disk_io_gate, or else the process-wide one.
class DiskGate {
public:
    std::mutex mutex;
    std::condition_variable released;
    std::uint64_t waiting_interactive = 0;
    std::uint64_t waiting_background = 0;
    std::uint8_t streak = 0;  // interactive grants since the last background grant
    bool busy = false;
    std::uint32_t generation = 0;
};

namespace {

void saturating_increment(std::uint64_t& n) {
    if (n != std::numeric_limits<std::uint64_t>::max()) ++n;
}

void saturating_decrement(std::uint64_t& n) {
    if (n != 0) --n;
}

void release_gate(DiskGate& gate) {
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.busy = false;
        ++gate.generation;
    }
    // Wakes all waiters, because a single woken thread might be of the class whose turn it is not
    // and would go back to sleep with the disk idle.
    gate.released.notify_all();
}

}  // namespace

DiskPermit& DiskPermit::operator=(DiskPermit&& other) noexcept {
    if (this != &other) {
        // The permit held so far is given back first; overwriting it would leave its disk busy for
        // good.
        release();
        gate_ = std::move(other.gate_);
        disk_number_ = other.disk_number_;
    }
    return *this;
}

DiskPermit::~DiskPermit() { release(); }

void DiskPermit::release() {
    // Empty after a move or an earlier release, so a second release cannot free a disk that
    // someone else now holds.
    if (!gate_) return;
    release_gate(*gate_);
    gate_.reset();
}

DiskIoGate::DiskIoGate(std::shared_ptr<const platform::DiskQuery> query) : query_(std::move(query)) {}

DiskIoGate::~DiskIoGate() = default;

void DiskIoGate::acquire_gate(DiskGate& gate, ReadClass cls) {
    std::unique_lock<std::mutex> lock(gate.mutex);
    const bool interactive = cls == ReadClass::interactive;
    // Counted before the rule is asked, since readers of the other class decide by this number.
    saturating_increment(interactive ? gate.waiting_interactive : gate.waiting_background);
    // With both classes waiting, interactive readers go first until the streak reaches
    // kInteractiveStreak, then one background reader goes and the streak restarts at 0. A class
    // waiting alone is held back only by a busy disk.
    auto may_grant = [&] {
        if (gate.busy) return false;
        if (interactive) return gate.waiting_background == 0 || gate.streak < kInteractiveStreak;
        return gate.waiting_interactive == 0 || gate.streak >= kInteractiveStreak;
    };
    while (!may_grant()) {
        const std::uint32_t seen = gate.generation;
        gate.released.wait(lock, [&] { return gate.generation != seen; });
    }
    if (interactive) {
        saturating_decrement(gate.waiting_interactive);
        // Counts even while no background reader waits, so one arriving after a long interactive
        // run goes next; stopping at 255 avoids a wrap to 0 that would cost it that turn.
        if (gate.streak != std::numeric_limits<std::uint8_t>::max()) ++gate.streak;
    } else {
        saturating_decrement(gate.waiting_background);
        gate.streak = 0;
    }
    gate.busy = true;
}

std::optional<DiskIoGate::Resolved> DiskIoGate::resolve_one(const std::string& path) {
    if (!query_) return std::nullopt;
    auto volume = query_->volume_of(path);
    if (!volume) return std::nullopt;

    // An empty outer value means the volume is not known yet; an empty inner one means it is
    // settled that no permit is needed.
    auto cached = [&]() -> std::optional<std::optional<Resolved>> {
        auto it = volumes_.find(*volume);
        if (it != volumes_.end()) {
            if (!it->second.gate) return std::optional<Resolved>();
            return std::optional<Resolved>(Resolved{it->second.disk_number, it->second.gate});
        }
        if (saturated_) return std::optional<Resolved>();
        return std::nullopt;
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto hit = cached()) return *hit;
    }

    // The device query runs without any lock; two threads may ask for the same volume.
    auto disk = query_->disk_of_volume(*volume);

    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread may have stored the volume during the query; its entry wins and this answer
    // is dropped.
    if (auto hit = cached()) return *hit;
    if (volumes_.size() >= kMaxVolumes) {
        saturated_ = true;
        return std::nullopt;
    }
    VolumeEntry entry;
    if (disk) entry.disk_number = disk->disk_number;
    if (disk && disk->rotating()) {
        auto it = disks_.find(disk->disk_number);
        if (it != disks_.end()) {
            // Volumes on the same disk share one gate, so reads from two partitions still take
            // turns.
            entry.gate = it->second;
        } else if (disks_.size() >= kMaxDisks) {
            saturated_ = true;
        } else {
            entry.gate = std::make_shared<DiskGate>();
            disks_.emplace(disk->disk_number, entry.gate);
        }
    }
    // Stored even without a gate, so that a non-rotating disk or a failed query is not asked about
    // again.
    volumes_.emplace(*volume, entry);
    if (!entry.gate) return std::nullopt;
    return Resolved{entry.disk_number, entry.gate};
}

std::optional<DiskPermit> DiskIoGate::acquire(const std::string& path, ReadClass cls) {
    auto resolved = resolve_one(path);
    if (!resolved) return std::nullopt;
    acquire_gate(*resolved->gate, cls);
    return DiskPermit(std::move(resolved->gate), resolved->disk_number);
}

std::vector<DiskPermit> DiskIoGate::resolve(std::span<const std::string> paths, ReadClass cls) {
    std::vector<Resolved> gates;
    for (const auto& path : paths) {
        auto r = resolve_one(path);
        if (!r) continue;
        // One permit per disk: a second wait on a gate this thread already holds would never end.
        bool seen = std::any_of(gates.begin(), gates.end(),
                                [&](const Resolved& g) { return g.disk_number == r->disk_number; });
        if (!seen) gates.push_back(std::move(*r));
    }
    // A fixed order prevents deadlock: two callers wanting disks 1 and 2 both take 1 first, so
    // neither holds one disk while waiting for the other's.
    std::sort(gates.begin(), gates.end(),
              [](const Resolved& a, const Resolved& b) { return a.disk_number < b.disk_number; });
    std::vector<DiskPermit> permits;
    permits.reserve(gates.size());
    for (auto& g : gates) {
        acquire_gate(*g.gate, cls);
        permits.push_back(DiskPermit(std::move(g.gate), g.disk_number));
    }
    return permits;
}

std::optional<DiskGateState> DiskIoGate::gate_state(std::uint64_t disk_number) {
    std::shared_ptr<DiskGate> gate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = disks_.find(disk_number);
        if (it == disks_.end()) return std::nullopt;
        // The shared pointer keeps the gate alive once the cache lock is dropped, so the two
        // mutexes are not held together.
        gate = it->second;
    }
    std::lock_guard<std::mutex> lock(gate->mutex);
    return DiskGateState{gate->waiting_interactive, gate->waiting_background, gate->busy};
}

bool DiskIoGate::saturated() {
    std::lock_guard<std::mutex> lock(mutex_);
    return saturated_;
}

DiskIoGate& process_disk_io_gate() {
    // Never destroyed: permits may still be released by threads that outlive static destruction.
    static DiskIoGate* gate = new DiskIoGate(std::make_shared<platform::DiskQuery>());
    return *gate;
}

namespace {

std::atomic<DiskIoGate*> gate_in_use{nullptr};

DiskIoGate& current_gate() {
    DiskIoGate* gate = gate_in_use.load(std::memory_order_acquire);
    return gate ? *gate : process_disk_io_gate();
}

}  // namespace

void use_disk_io_gate(DiskIoGate* gate) { gate_in_use.store(gate, std::memory_order_release); }

std::optional<DiskPermit> acquire_disk_permit(const std::string& path, ReadClass cls) {
    return current_gate().acquire(path, cls);
}

std::vector<DiskPermit> resolve_disk_permits(std::span<const std::string> paths, ReadClass cls) {
    return current_gate().resolve(paths, cls);
}

void release_disk_permit(std::optional<DiskPermit>& permit) {
    if (permit) permit->release();
    permit.reset();
}

void release_disk_permits(std::vector<DiskPermit>& permits) {
    for (auto& p : permits) p.release();
    permits.clear();
}

}  // namespace kestil::media
