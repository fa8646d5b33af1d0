// Socket reads and writes with deadlines: non-blocking calls between polls, so a deadline holds
// whatever the socket's own mode.
#include "platform/privileged/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace kestil::platform {

namespace {

// The errno is kept beside the kind, so a caller can branch on a vanished peer and still report
// the exact cause.
IoFailure failure_of(int e) {
    if (e == EPIPE || e == ECONNRESET) return IoFailure{IoFailure::Kind::closed, e};
    return IoFailure{IoFailure::Kind::failed, e};
}

// Waits until `fd` is ready for `events` or the deadline passes; false on a passed deadline.
Result<bool, IoFailure> wait_ready(int fd, short events, std::optional<Deadline> deadline) {
    for (;;) {
        // A negative timeout makes poll wait indefinitely, which is the case without a deadline.
        int timeout_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // The cast above drops fractions, so one is added to avoid waking early: 2.7 ms left
            // becomes 2, then a 3 ms poll. The one-hour cap keeps the value inside an int; a
            // longer wait simply takes more rounds.
            timeout_ms = static_cast<int>(std::min<long long>(left.count() + 1, 1000 * 60 * 60));
        }
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, timeout_ms);
        if (rc > 0) return true;  // readable, writable, or an error/hang-up the next call reports
        // An expired poll or a signal goes round again, and the time left is computed afresh, so
        // interruptions cannot stretch the deadline.
        if (rc < 0 && errno != EINTR) return err(failure_of(errno));
    }
}

}  // namespace

// Reading is tried first and polling happens only when nothing is waiting. For 10000 bytes and a
// chunk of 4096 the calls ask for at most 4096, 4096 and 1808; a chunk of 0 means no limit. After
// a failure `into` may be partly filled, and the count is not reported.
IoStatus recv_exact(int fd, std::span<char> into, std::optional<Deadline> deadline, std::size_t chunk) {
    std::size_t done = 0;
    while (done < into.size()) {
        const std::size_t want = std::min(chunk ? chunk : into.size(), into.size() - done);
        const ssize_t got = ::recv(fd, into.data() + done, want, MSG_DONTWAIT);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        // The requested size is never zero here, so 0 can only mean end of stream, even when part
        // of the data has arrived.
        if (got == 0) return err(IoFailure{IoFailure::Kind::closed, EPIPE});
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return err(failure_of(errno));
        auto ready = wait_ready(fd, POLLIN, deadline);
        if (!ready) return err(ready.error());
        if (!*ready) return err(IoFailure{IoFailure::Kind::timed_out, ETIMEDOUT});
    }
    return {};
}

// The view shrinks by what each call accepted, so a partial send resumes at the next byte. After a
// failure the peer may already have received a part.
IoStatus send_all(int fd, std::string_view bytes, std::optional<Deadline> deadline) {
    while (!bytes.empty()) {
        const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        // Treated as an error, since retrying without progress could spin for ever.
        if (put == 0) return err(IoFailure{IoFailure::Kind::failed, EIO});
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return err(failure_of(errno));
        auto ready = wait_ready(fd, POLLOUT, deadline);
        if (!ready) return err(ready.error());
        if (!*ready) return err(IoFailure{IoFailure::Kind::timed_out, ETIMEDOUT});
    }
    return {};
}

}  // namespace kestil::platform
