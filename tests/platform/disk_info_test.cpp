// Disk queries over a fake sysfs and mountinfo: which disk holds a volume, and whether it is a
// fixed rotating disk whose reads should be serialised.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <fstream>

#include "platform/disk_info.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/temp_dir.h"

namespace kestil::platform {
namespace {

using kestil::testing::FakeSysfs;
using kestil::testing::TempDir;

// Resolves device nodes from a table instead of stat, as /dev holds nothing of the fake.
class TableQuery : public DiskQuery {
public:
    using DiskQuery::DiskQuery;
    // Filled by the test with the number of each node it needs. A node that is not listed counts
    // as absent.
    std::map<std::string, std::uint64_t> nodes;

protected:
    std::optional<std::uint64_t> device_of_node(const std::string& node) const override {
        auto it = nodes.find(node);
        if (it == nodes.end()) return std::nullopt;
        return it->second;
    }
};

// Packs the two numbers the way st_dev holds them, so a test can pass the result as a volume and
// compare it with a disk number.
std::uint64_t dev(unsigned major, unsigned minor) { return makedev(major, minor); }

TEST(MountInfo, ParsesFieldsAndSkipsMalformedLines) {
    // The second line has the optional fields shared:5 and master:1 before the lone dash, so the
    // type has to be found from the dash and not by a fixed position. \040 is the octal escape for
    // a space in a mount point.
    const std::string text =
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "36 28 8:2 / /media/My\\040Disk rw shared:5 master:1 - ext4 /dev/sdb2 rw\n"
        "garbage line\n"
        "40 28 0:45 / /mnt/nfs rw - nfs4 server:/export rw\n";
    auto entries = parse_mountinfo(text);
    // The garbage line is dropped without ending the parse, so the nfs4 line after it becomes
    // entry 2.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].major, 8u);
    EXPECT_EQ(entries[1].minor, 2u);
    EXPECT_EQ(entries[1].mount_point, "/media/My Disk");
    EXPECT_EQ(entries[1].fs_type, "ext4");
    EXPECT_EQ(entries[1].source, "/dev/sdb2");
    EXPECT_EQ(entries[2].fs_type, "nfs4");
}

TEST(DiskQuery, ClassifiesVolumes) {
    TempDir dir;
    FakeSysfs sys(dir.file("sys"));
    sys.disk("sda", 8, 0, "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", true);
    sys.partition("sda", "sda1", 8, 1);
    sys.partition("sda", "sda2", 8, 2);
    sys.disk("nvme0n1", 259, 0, "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", false);
    sys.partition("nvme0n1", "nvme0n1p1", 259, 1);
    sys.disk("sdb", 8, 16, "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", true);
    sys.partition("sdb", "sdb1", 8, 17);
    sys.disk("sdc", 8, 32, "pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0", false, true);
    sys.disk("vda", 254, 0, "pci0000:00/0000:00:02.0/virtio1", true);
    sys.disk("sdd", 8, 48, "pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", true);
    sys.disk("sde", 8, 64, "pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0", true);
    // One device stacked on a single partition and one on two disks: the first leads down to one
    // disk, the second has no single answer.
    sys.stacked("dm-0", 253, 0, {"sda2"}, true);
    sys.stacked("md0", 9, 0, {"sdd", "sde"}, true);

    const std::string mountinfo = dir.file("mountinfo");
    // Major number 0 marks file systems without a block device of their own, so 0:45 can only be
    // traced by its mount source.
    std::ofstream(mountinfo) << "50 1 0:45 / /data rw - btrfs /dev/sda1 rw\n"
                                "51 1 0:46 / /net rw - nfs server:/export rw\n";
    TableQuery q(DiskQueryConfig{sys.root(), mountinfo});
    // Completes that trace: 0:45 is mounted from /dev/sda1, the node gives 8:1, and that partition
    // lies on 8:0. The network source has no node, so 0:46 ends without a disk.
    q.nodes["/dev/sda1"] = dev(8, 1);

    // An empty disk means that no single disk is expected. The rotating column is narrower than
    // the kind of medium: the USB hard disk counts as false.
    struct Case {
        const char* name;
        std::uint64_t volume;
        std::optional<std::uint64_t> disk;
        bool rotating;
    } cases[] = {
        {"SATA partition", dev(8, 1), dev(8, 0), true},
        {"SATA whole disk", dev(8, 0), dev(8, 0), true},
        {"NVMe partition", dev(259, 1), dev(259, 0), false},
        {"USB hard disk", dev(8, 17), dev(8, 16), false},
        {"removable stick", dev(8, 32), dev(8, 32), false},
        {"virtio disk", dev(254, 0), dev(254, 0), false},
        {"device mapper over one partition", dev(253, 0), dev(8, 0), true},
        {"md over two disks", dev(9, 0), std::nullopt, false},
        {"btrfs through its mount source", dev(0, 45), dev(8, 0), true},
        {"network share", dev(0, 46), std::nullopt, false},
        {"unknown device", dev(7, 9), std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto info = q.disk_of_volume(c.volume);
        // Both sides must be present or both absent. The assertion stops the test otherwise, so
        // neither optional is read while empty.
        ASSERT_EQ(info.has_value(), c.disk.has_value()) << c.name;
        if (!info) continue;
        EXPECT_EQ(info->disk_number, *c.disk) << c.name;
        EXPECT_EQ(info->rotating(), c.rotating) << c.name;
    }
}

// Uses the default configuration and so the real system. Only the presence of an answer is
// checked, as the device number depends on the machine.
TEST(DiskQuery, VolumeOfMissingPathIsEmpty) {
    TempDir dir;
    DiskQuery q;
    EXPECT_FALSE(q.volume_of(dir.file("missing")).has_value());
    EXPECT_TRUE(q.volume_of(dir.path()).has_value());
}

}  // namespace
}  // namespace kestil::platform
