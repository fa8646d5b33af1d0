// Per-disk read permits over a fake sysfs: who waits, who does not, the order of several disks,
// the interactive precedence with its background turn, and the bounded volume cache.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "media/io/read_permits.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/temp_dir.h"

namespace kestil::media {
namespace {

using kestil::testing::FakeSysfs;
using kestil::testing::TempDir;

// Paths name their volume directly ("vol:8:1/photo.jpg"), so no real file system is needed.
class PathTableQuery : public platform::DiskQuery {
public:
    using DiskQuery::DiskQuery;
    // Turns "vol:8:1/a.jpg" into the device number 8:1. A path without both numbers has no volume,
    // which the gate is expected to answer with no permit.
    std::optional<std::uint64_t> volume_of(const std::string& path) const override {
        unsigned major = 0, minor = 0;
        if (std::sscanf(path.c_str(), "vol:%u:%u/", &major, &minor) != 2) return std::nullopt;
        return makedev(major, minor);
    }
};

std::string on(unsigned major, unsigned minor, const char* name = "a.jpg") {
    return std::string("vol:").append(std::to_string(major)).append(":").append(std::to_string(minor)).append("/").append(name);
}

// Uses the same encoding as volume_of, so the result can be compared directly with the disk number
// of a permit.
std::uint64_t disk(unsigned major, unsigned minor) { return makedev(major, minor); }

// Two rotating SATA disks (sda with three partitions, sdb), an NVMe disk, a USB hard disk
// and a virtio disk; extra partitions of sda for the cache bound.
class ReadPermits : public ::testing::Test {
protected:
    void SetUp() override {
        sys_.disk("sda", 8, 0, "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", true);
        // The 40 partitions take minors 1 to 40, below sdb at minor 64. There must be more of them
        // than the volume cache holds, or VolumeCacheIsBounded could not overflow it with
        // partition 33.
        for (unsigned p = 1; p <= 40; ++p) sys_.partition("sda", std::string("sda").append(std::to_string(p)), 8, p);
        sys_.disk("sdb", 8, 64, "pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", true);
        sys_.partition("sdb", "sdb1", 8, 65);
        sys_.disk("nvme0n1", 259, 0, "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", false);
        // The last argument is true for this USB disk and for the virtio disk as well, yet neither
        // is expected to get a permit: the rotating flag alone does not gate a disk.
        sys_.disk("sdc", 65, 0, "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", true);
        sys_.disk("vda", 254, 0, "pci0000:00/0000:00:02.0/virtio1", true);
        // The gate reads the fake sysfs tree, and the mountinfo path names a file that the fixture
        // does not create. Volumes come from the path text alone.
        gate_ = std::make_unique<DiskIoGate>(
            std::make_shared<PathTableQuery>(platform::DiskQueryConfig{sys_.root(), dir_.file("no-mountinfo")}));
    }

    // Spins until the gate of `d` shows the given waiters (threads block in the gate, so this ends).
    void wait_for_waiters(std::uint64_t d, std::uint64_t interactive, std::uint64_t background) {
        // There is no timeout, and the counts must match exactly: a test that names a number of
        // waiters never reached would hang here. A gate without a state yet counts as not ready.
        for (;;) {
            auto s = gate_->gate_state(d);
            if (s && s->waiting_interactive == interactive && s->waiting_background == background) return;
            std::this_thread::yield();
        }
    }

    // The order of members matters: the fake sysfs is built inside this directory, and the gate
    // that uses both is destroyed first.
    TempDir dir_;
    FakeSysfs sys_{dir_.file("sys")};
    std::unique_ptr<DiskIoGate> gate_;
};

TEST_F(ReadPermits, SecondVolumeOfSameRotatingDiskWaits) {
    auto first = gate_->acquire(on(8, 1), ReadClass::background);
    ASSERT_TRUE(first.has_value());
    // The permit was asked for partition 8:1 but carries the number of the whole disk, 8:0. This
    // is why a second partition has to wait.
    EXPECT_EQ(first->disk_number(), disk(8, 0));
    std::atomic<bool> granted{false};
    std::thread other([&] {
        auto second = gate_->acquire(on(8, 2), ReadClass::background);
        granted = second.has_value();
    });
    // Without this wait, `granted` could be false merely because the thread had not started yet.
    wait_for_waiters(disk(8, 0), 0, 1);
    EXPECT_FALSE(granted.load());
    // The release must come before the join, as the other thread cannot finish while this permit
    // is held.
    first->release();
    other.join();
    EXPECT_TRUE(granted.load());
}

TEST_F(ReadPermits, UngatedStorageGetsNoPermit) {
    // In order: NVMe, USB, virtio, a device number that the fake sysfs does not contain, and a
    // path that names no volume.
    const std::string paths[] = {on(259, 0), on(65, 0), on(254, 0), on(7, 3), "/not/a/volume/path"};
    for (const auto& p : paths) EXPECT_FALSE(gate_->acquire(p, ReadClass::interactive).has_value()) << p;
}

TEST_F(ReadPermits, DifferentRotatingDisksAreIndependent) {
    auto a = gate_->acquire(on(8, 1), ReadClass::background);
    auto b = gate_->acquire(on(8, 65), ReadClass::background);  // would block if it shared a's gate
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->disk_number(), b->disk_number());
}

TEST_F(ReadPermits, SeveralPathsTakeOnePermitPerDiskInAscendingOrder) {
    const std::vector<std::string> same = {on(8, 1, "x.jpg"), on(8, 2, "y.jpg")};
    // Both files lie on sda. A second permit for it would wait for the first one held by the same
    // caller, so the paths must be reduced to distinct disks first.
    EXPECT_EQ(gate_->resolve(same, ReadClass::background).size(), 1u);

    // Given as sdb, NVMe, sda, these must come back as sda, then sdb, with the NVMe disk dropped.
    // A fixed order keeps two callers from each holding a disk that the other waits for.
    const std::vector<std::string> two = {on(8, 65), on(259, 0), on(8, 3)};
    auto permits = gate_->resolve(two, ReadClass::background);
    ASSERT_EQ(permits.size(), 2u);
    EXPECT_EQ(permits[0].disk_number(), disk(8, 0));
    EXPECT_EQ(permits[1].disk_number(), disk(8, 64));
}

TEST_F(ReadPermits, InteractiveOvertakesBackgroundUntilItsTurn) {
    auto holder = gate_->acquire(on(8, 1), ReadClass::background);
    ASSERT_TRUE(holder);
    std::mutex order_mutex;
    std::string order;
    auto reader = [&](ReadClass cls, char mark) {
        // The class and the mark are captured by value because they are parameters of the outer
        // lambda, which returns while the thread is still running.
        return std::thread([&, cls, mark] {
            auto p = gate_->acquire(on(8, 2), cls);
            // The lock is declared after the permit and so is released before it. The mark is
            // written while the permit is still held, which makes `order` the order of the grants.
            std::lock_guard<std::mutex> lock(order_mutex);
            order.push_back(mark);
        });
    };
    std::vector<std::thread> threads;
    // The background reader must be in the queue before the interactive ones start, and all six
    // must be waiting before the holder lets go. Otherwise the order would depend on thread
    // timing.
    threads.push_back(reader(ReadClass::background, 'B'));
    wait_for_waiters(disk(8, 0), 0, 1);
    for (int i = 0; i < 5; ++i) threads.push_back(reader(ReadClass::interactive, 'I'));
    wait_for_waiters(disk(8, 0), 5, 1);
    holder->release();
    for (auto& t : threads) t.join();
    // Four interactive reads pass the waiting background read, then it gets its turn ahead of the
    // fifth. The interactive readers share one mark, since their order among themselves is not
    // checked.
    EXPECT_EQ(order, "IIIIBI");
}

TEST_F(ReadPermits, VolumeCacheIsBounded) {
    // Each permit is a temporary that ends with its statement. If it were kept, the next partition
    // of the same disk would block.
    for (unsigned p = 1; p <= DiskIoGate::kMaxVolumes; ++p)
        EXPECT_TRUE(gate_->acquire(on(8, p), ReadClass::background).has_value()) << p;
    // A full cache is not yet saturated; that is reported once a further volume has been turned
    // away.
    EXPECT_FALSE(gate_->saturated());
    EXPECT_FALSE(gate_->acquire(on(8, 33), ReadClass::background).has_value());
    EXPECT_TRUE(gate_->saturated());
    // This volume is on sdb, whose gate is free, but it is new to the full cache and so goes
    // without a permit.
    EXPECT_FALSE(gate_->acquire(on(8, 65), ReadClass::background).has_value());
    EXPECT_TRUE(gate_->acquire(on(8, 1), ReadClass::background).has_value());  // cached before stays gated
}

TEST_F(ReadPermits, ReleaseHelpersFreeThePermit) {
    auto p = gate_->acquire(on(8, 1), ReadClass::background);
    release_disk_permit(p);
    EXPECT_FALSE(p.has_value());
    auto again = gate_->acquire(on(8, 1), ReadClass::background);  // would block if still held
    EXPECT_TRUE(again.has_value());
    // An empty optional must be accepted, since ungated storage gives callers exactly that.
    std::optional<DiskPermit> none;
    release_disk_permit(none);
}

TEST(ProcessReadPermits, RealPathsNeverBlockOnTheirOwn) {
    TempDir dir;
    // Whether a permit is returned depends on the disk under the temporary directory, so the
    // result is not checked, only that the call comes back.
    auto p = acquire_disk_permit(dir.path(), ReadClass::background);
    release_disk_permit(p);
    auto q = acquire_disk_permit(dir.file("missing"), ReadClass::interactive);
    EXPECT_FALSE(q.has_value());
}

TEST_F(ReadPermits, FreeFunctionsTakeTheirPermitsFromTheGateInUse) {
    // The free functions receive a plain pointer while the fixture keeps ownership, so it is taken
    // back at the end of the test, before the gate is destroyed.
    use_disk_io_gate(gate_.get());
    {
        auto held = acquire_disk_permit(on(8, 1), ReadClass::background);
        ASSERT_TRUE(held);
        EXPECT_TRUE(gate_->gate_state(disk(8, 0))->busy);
        EXPECT_FALSE(acquire_disk_permit(on(259, 0), ReadClass::interactive));
        // sda is still held here, so this returns at once only because sdb has a gate of its own.
        EXPECT_TRUE(resolve_disk_permits(std::vector<std::string>{on(8, 65)}, ReadClass::background).size() == 1);
    }
    EXPECT_FALSE(gate_->gate_state(disk(8, 0))->busy) << "released with the permit";

    // Each read class waits in its own queue of the gate.
    const std::pair<ReadClass, std::pair<int, int>> classes[] = {
        {ReadClass::interactive, {1, 0}}, {ReadClass::background, {0, 1}}};
    for (const auto& [cls, waiting] : classes) {
        auto holder = gate_->acquire(on(8, 1), ReadClass::background);
        ASSERT_TRUE(holder);
        // The capture names `cls` explicitly because C++ before C++20 does not allow a lambda to
        // capture a structured binding directly.
        std::thread reader([&, cls = cls] { auto p = acquire_disk_permit(on(8, 2), cls); });
        wait_for_waiters(disk(8, 0), waiting.first, waiting.second);
        holder->release();
        reader.join();
    }
    use_disk_io_gate(nullptr);
}

}  // namespace
}  // namespace kestil::media
