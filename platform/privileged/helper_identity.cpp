// The helper's user and its tie to its parent.
#include "platform/privileged/helper_identity.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/os_error.h"

namespace kestil::platform {

bool can_read_device(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Both the real and the effective user must be root before the variable is read; a missing or
// malformed value falls back to the real user.
uid_t invoking_user() {
    const uid_t self = ::getuid();
    if (self != 0 || ::geteuid() != 0) return self;
    const char* text = std::getenv("PKEXEC_UID");
    if (!text || !*text) return self;
    unsigned long value = 0;
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    // The whole text must be a number, so "1000x" fails. The highest uid_t value is excluded
    // because it is (uid_t)-1, which system calls take as "no user".
    if (ec != std::errc() || ptr != end || value > static_cast<unsigned long>(static_cast<uid_t>(-1) - 1)) return self;
    return static_cast<uid_t>(value);
}

Status end_with_parent(pid_t parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return err(os_error_text(errno));
    // Must come after prctl: a parent that ends between the two calls is then still noticed.
    if (::getppid() != parent) return err("the parent process has already ended");
    return {};
}

}  // namespace kestil::platform
