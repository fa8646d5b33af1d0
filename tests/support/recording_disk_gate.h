// A disk gate for tests of the permit a read takes: every path lies on one rotating disk of a fake
// sysfs, the paths asked for are recorded, and while the object lives it is the gate behind the
// free permit functions that every reader uses.
#pragma once

#include <sys/sysmacros.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/io/read_permits.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/temp_dir.h"

namespace kestil::testing {

class RecordingDiskGate {
public:
    RecordingDiskGate() {
        sys_.disk("sda", 8, 0, "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", true);
        sys_.partition("sda", "sda1", 8, 1);
        gate_ = std::make_unique<media::DiskIoGate>(
            std::make_shared<Query>(platform::DiskQueryConfig{sys_.root(), dir_.file("no-mountinfo")}, *this));
        media::use_disk_io_gate(gate_.get());
    }
    ~RecordingDiskGate() { media::use_disk_io_gate(nullptr); }
    RecordingDiskGate(const RecordingDiskGate&) = delete;
    RecordingDiskGate& operator=(const RecordingDiskGate&) = delete;

    media::DiskIoGate& gate() { return *gate_; }
    static std::uint64_t disk() { return makedev(8, 0); }

    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

    // The disk's permit, taken by the test itself (and not recorded), so that readers wait.
    std::optional<media::DiskPermit> hold() { return gate_->acquire(kHeld, media::ReadClass::background); }

    // Waits until the disk's gate shows exactly these waiters; false when they did not come
    // within ten seconds, so a reader that never waits fails the test instead of hanging it.
    bool wait_for_waiters(std::uint64_t interactive, std::uint64_t background) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            auto s = gate_->gate_state(disk());
            if (s && s->waiting_interactive == interactive && s->waiting_background == background) return true;
            std::this_thread::yield();
        }
        return false;
    }

private:
    static constexpr const char* kHeld = "<held by the test>";

    class Query : public platform::DiskQuery {
    public:
        Query(platform::DiskQueryConfig config, RecordingDiskGate& owner) : DiskQuery(std::move(config)), owner_(owner) {}
        std::optional<std::uint64_t> volume_of(const std::string& path) const override {
            if (path != kHeld) {
                std::lock_guard lock(owner_.mutex_);
                owner_.asked_.push_back(path);
            }
            return makedev(8, 1);
        }

    private:
        RecordingDiskGate& owner_;
    };

    TempDir dir_;
    FakeSysfs sys_{dir_.file("sys")};
    mutable std::mutex mutex_;
    std::vector<std::string> asked_;
    std::unique_ptr<media::DiskIoGate> gate_;
};

}  // namespace kestil::testing
