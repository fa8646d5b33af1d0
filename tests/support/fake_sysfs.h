// A small fake of /sys/dev/block and /sys/devices for disk-query tests: whole disks on a
// chosen bus path, partitions, and stacked devices with their members.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kestil::testing {

// Builds a directory tree under root_ laid out as the kernel lays out sysfs, so that disk queries
// can be pointed at it. Device directories sit under devices/, and dev/block/<major>:<minor> links
// lead to them. disk, partition and stacked all go through make_device, which records the
// directory in dirs_ under the device's name. partition and stacked look names up there, so the
// disk or members must be added first, or at() throws std::out_of_range.
class FakeSysfs {
public:
    explicit FakeSysfs(std::string root) : root_(std::move(root)) {
        std::filesystem::create_directories(root_ + "/dev/block");
    }

    const std::string& root() const { return root_; }

    // A whole disk at devices/<bus>/block/<name>.
    void disk(const std::string& name, unsigned major, unsigned minor, const std::string& bus, bool rotational,
              bool removable = false) {
        const std::string dir = "devices/" + bus + "/block/" + name;
        make_device(name, dir, major, minor);
        write(dir + "/queue/rotational", rotational ? "1\n" : "0\n");
        write(dir + "/removable", removable ? "1\n" : "0\n");
    }

    void partition(const std::string& disk_name, const std::string& name, unsigned major, unsigned minor) {
        // Nested in the disk's own directory, so a reader finds the disk one level up: sda1 of sda
        // on bus "b" lands in devices/b/block/sda/sda1. No queue/ is written here; the rotational
        // flag stays with the disk.
        const std::string dir = dirs_.at(disk_name) + "/" + name;
        make_device(name, dir, major, minor);
        write(dir + "/partition", "1\n");
    }

    // A software device (device mapper, md) over `members`.
    void stacked(const std::string& name, unsigned major, unsigned minor, const std::vector<std::string>& members,
                 bool rotational) {
        const std::string dir = "devices/virtual/block/" + name;
        make_device(name, dir, major, minor);
        write(dir + "/queue/rotational", rotational ? "1\n" : "0\n");
        write(dir + "/removable", "0\n");
        std::filesystem::create_directories(root_ + "/" + dir + "/slaves");
        for (const auto& m : members) {
            // The target is relative to slaves/, which lies five levels below the root (devices,
            // virtual, block, name, slaves), hence five "..".
            std::filesystem::create_directory_symlink("../../../../../" + dirs_.at(m),
                                                      root_ + "/" + dir + "/slaves/" + m);
        }
    }

private:
    void make_device(const std::string& name, const std::string& dir, unsigned major, unsigned minor) {
        std::filesystem::create_directories(root_ + "/" + dir);
        const std::string dev = std::to_string(major) + ":" + std::to_string(minor);
        write(dir + "/dev", dev + "\n");
        // Two ".." climb from dev/block to the root. Adding the same major:minor twice throws,
        // since the link already exists.
        std::filesystem::create_directory_symlink("../../" + dir, root_ + "/dev/block/" + dev);
        dirs_[name] = dir;
    }

    void write(const std::string& rel, const std::string& text) {
        const std::filesystem::path p = root_ + "/" + rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    std::string root_;
    std::map<std::string, std::string> dirs_;
};

}  // namespace kestil::testing
