// Self-pipe signal handling for exit requests.
#include "platform/shell/exit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "platform/os_error.h"

namespace kestil::shell {

namespace {

// Carries SIGINT and SIGTERM from the signal handler to an ordinary thread. The handler writes the
// signal number as one byte to a pipe; the watcher thread polls that pipe and passes each byte to
// the callback. An eventfd tells the watcher to stop. The pipe and the saved handlers are
// file-wide, so only one instance may be active at a time.
int g_pipe[2] = {-1, -1};
struct sigaction g_old_int{};
struct sigaction g_old_term{};

extern "C" void on_exit_signal(int sig) {
    // write() may change errno, which the interrupted code could be about to read.
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    if (g_pipe[1] >= 0) {
        ssize_t ignored = ::write(g_pipe[1], &b, 1);
        (void)ignored;
    }
    errno = saved;
}

}  // namespace

Status ExitSignals::start(std::function<void(int)> on_signal) {
    if (installed_) return {};
    // Both ends are non-blocking: a full pipe cannot hang the handler, and the watcher's read loop
    // ends once the pipe is empty.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return err("pipe: " + platform::os_error_text(errno));
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) return err("eventfd: " + platform::os_error_text(errno));
    struct sigaction sa{};
    sa.sa_handler = on_exit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &g_old_int);
    ::sigaction(SIGTERM, &sa, &g_old_term);
    installed_ = true;
    const int read_fd = g_pipe[0];
    const int stop_fd = stop_fd_;
    try {
        watcher_ = std::thread([read_fd, stop_fd, on_signal = std::move(on_signal)] {
            pollfd fds[2] = {{read_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            for (;;) {
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (fds[1].revents) return;
                unsigned char b;
                while (::read(read_fd, &b, 1) == 1) on_signal(b);
            }
        });
    } catch (const std::exception& e) {
        return err(std::string("failed to spawn thread: ") + e.what());
    }
    return {};
}

ExitSignals::~ExitSignals() {
    if (!installed_) return;
    ::sigaction(SIGINT, &g_old_int, nullptr);
    ::sigaction(SIGTERM, &g_old_term, nullptr);
    std::uint64_t one = 1;
    if (::write(stop_fd_, &one, sizeof one) < 0) { /* the watcher also ends at exit */ }
    // The join comes before the closes, so the watcher is gone when its descriptors are.
    if (watcher_.joinable()) watcher_.join();
    ::close(stop_fd_);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace kestil::shell
