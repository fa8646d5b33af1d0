// One running instance per data directory: an exclusive lock on a file there, held
// for the life of the process and given up by the system when the process ends.
#pragma once

#include <chrono>
#include <string>

#include "common/result.h"

namespace kestil::app {

inline constexpr const char* kInstanceLockFile = "kestil.lock";

class InstanceLock {
public:
    // Fails with "another instance of Kestil is already running with the data
    // directory {dir}" when one holds it, or with the file's error.
    static Result<InstanceLock> acquire(const std::string& data_dir);
    // The same, tried again for up to `patience` while another process holds the lock
    // (a program started by an update, while the old one is still ending).
    static Result<InstanceLock> acquire_within(const std::string& data_dir, std::chrono::milliseconds patience);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace kestil::app
