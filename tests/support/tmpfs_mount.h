// A small tmpfs mounted on a folder for tests of disks that come and go: each mount is a new file
// system with a device number of its own, and its files go with it when it is unmounted.
// Unmounted when the object goes. Needs root; `ok()` is false where this machine cannot mount.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kestil::testing {

class TmpfsMount {
public:
    explicit TmpfsMount(std::string mount_point) : mount_point_(std::move(mount_point)) { mount(); }
    ~TmpfsMount() { unmount(); }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& path() const { return mount_point_; }

    // A fresh, empty file system on the same folder.
    bool mount() {
        if (!mounted_) mounted_ = ::mount("kestil-test", mount_point_.c_str(), "tmpfs", 0, "size=16m,mode=0755") == 0;
        return mounted_;
    }
    // A file still open below the mount makes umount refuse for a moment: it is asked again, and
    // the mount is detached lazily as the last resort.
    bool unmount() {
        if (!mounted_) return true;
        for (int i = 0; i < 50; ++i) {
            if (::umount2(mount_point_.c_str(), 0) == 0) {
                mounted_ = false;
                return true;
            }
            if (errno != EBUSY) break;
            ::usleep(100 * 1000);
        }
        mounted_ = ::umount2(mount_point_.c_str(), MNT_DETACH) != 0;
        return !mounted_;
    }

private:
    std::string mount_point_;
    bool mounted_ = false;
};

}  // namespace kestil::testing
