// getrandom in a loop: a call may return fewer bytes than asked or be interrupted.
#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/os_error.h"

namespace kestil::platform {

Status random_bytes(std::span<unsigned char> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err("getrandom: " + os_error_text(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace kestil::platform
