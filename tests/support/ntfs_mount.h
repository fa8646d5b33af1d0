// A real NTFS volume for tests that need the fast index end to end: an image made with mkntfs,
// filled through a writable ntfs-3g mount (so the files are what any driver would write), then
// mounted read-only, or left mounted writable as most users have it. Unmounted when the object
// goes. Needs root and FUSE; `ok()` is false where this machine cannot mount.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ntfs_image.h"

namespace kestil::testing {

class NtfsMount {
public:
    enum class Access { read_only, writable };

    // `files`: path inside the volume ("/Photos/a.jpg") → the bytes to write, or the path of a
    // file to copy when the value starts with "@". `also` runs on the writable mount afterwards.

    NtfsMount(const std::string& image, const std::string& mount_point, const std::map<std::string, std::string>& files,
              const std::function<void(const std::string&)>& also = {}, unsigned megabytes = 32,
              Access access = Access::read_only)
        : mount_point_(mount_point) {
        if (!mkntfs_available() || ::access("/usr/bin/ntfs-3g", X_OK) != 0) return;
        {
            std::ofstream(image, std::ios::binary | std::ios::trunc).close();
            if (::truncate(image.c_str(), static_cast<off_t>(megabytes) << 20) != 0) return;
        }
        if (!run_with_files({"mkntfs", "-F", "-q", "-f", image}, "", "")) return;
        std::filesystem::create_directories(mount_point);
        if (!run_with_files({"ntfs-3g", image, mount_point}, "", "")) return;
        bool written = true;
        for (const auto& [path, content] : files) {
            const std::string target = mount_point + path;
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
            if (!content.empty() && content[0] == '@') {
                written = written && std::filesystem::copy_file(content.substr(1), target, ec);
            } else {
                std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
            }
        }
        if (also) also(mount_point);
        if (access == Access::writable) {
            mounted_ = true;
            if (!written) unmount();
            return;
        }
        if (!run_with_files({"umount", mount_point}, "", "") || !written) return;
        mounted_ = run_with_files({"ntfs-3g", "-o", "ro", image, mount_point}, "", "");
    }
    // A file still open below the mount (a helper that is just ending) makes umount refuse for a
    // moment: it is asked again, and the mount is detached lazily as the last resort.
    ~NtfsMount() { unmount(); }
    NtfsMount(const NtfsMount&) = delete;
    NtfsMount& operator=(const NtfsMount&) = delete;

    bool ok() const { return mounted_; }
    const std::string& path() const { return mount_point_; }

private:
    void unmount() {
        if (!mounted_) return;
        mounted_ = false;
        for (int i = 0; i < 50; ++i) {
            if (run_with_files({"umount", mount_point_}, "", "")) return;
            ::usleep(100 * 1000);
        }
        run_with_files({"umount", "-l", mount_point_}, "", "");
    }

    std::string mount_point_;
    bool mounted_ = false;
};

}  // namespace kestil::testing
