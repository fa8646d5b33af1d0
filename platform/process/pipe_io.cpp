// Pipe reads and SIGPIPE-free writes. SIGPIPE is blocked in the writing thread for the
// write alone; one raised by our own failed write is taken off the pending set again
// before the old mask returns, so it is never delivered.
#include "platform/process/pipe_io.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/os_error.h"

namespace kestil::platform {

namespace {

// Lives for the length of one write_all call. The constructor blocks SIGPIPE in this thread and
// the destructor restores the old mask, on every return path.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE pending beforehand belongs to someone else and must stay. Standard signals do
        // not queue, so ours would have merged with it.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        if (raised_ && !was_pending_) {
            const timespec zero{0, 0};
            // The zero timeout makes this return at once when nothing is pending; only an
            // interruption repeats it.
            while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void note_epipe() { raised_ = true; }

private:
    sigset_t pipe_;
    sigset_t old_;
    bool was_pending_ = false;
    bool raised_ = false;
};

}  // namespace

// May return fewer bytes than asked; 0 means end of file when `into` is not empty.
Result<std::size_t> read_some(int fd, std::span<char> into) {
    for (;;) {
        const ssize_t got = ::read(fd, into.data(), into.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return err(os_error_text(errno));
    }
}

Status write_all(int fd, std::string_view bytes, const std::function<bool()>& should_stop) {
    if (should_stop) {
        const int flags = ::fcntl(fd, F_GETFL);
        // On a blocking descriptor a full pipe would hold write() and should_stop would never be
        // asked. The flag is still set when this returns.
        if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    SigpipeBlock block;
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Asked only when the pipe is full, then again after at most about 100 ms, as the poll
            // below is bounded.
            if (should_stop && should_stop()) return err(kWriteStoppedText);
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, 100);
            continue;
        }
        // A write that returns 0 sets no errno, so EIO stands in for a stale value.
        const int e = put < 0 ? errno : EIO;
        if (e == EPIPE) block.note_epipe();
        return err(os_error_text(e));
    }
    return {};
}

Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec is set as the pipe is made, so a fork in another thread cannot carry these
    // ends into its program.
    if (::pipe2(fds, O_CLOEXEC) != 0) return err(os_error_text(errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<UniqueFd> create_fresh_file(const std::string& path) {
    // Removing the old name first gives a new file: whoever has the old one open keeps its
    // contents, and a symbolic link there is removed rather than written through.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return err(os_error_text(errno));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return err(os_error_text(errno));
    return UniqueFd(fd);
}

}  // namespace kestil::platform
