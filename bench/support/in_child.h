// Runs one benchmark step in a forked child, so that the peak resident memory measured is the
// step's own and not what earlier steps left in this process.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <type_traits>

namespace kestil::bench {

// `step()` runs in the child and returns a trivially copyable record, which comes back through a
// pipe into `out`; `peak_rss_kib` gets the child's peak resident memory. False when the child could
// not run, did not send its whole record, or ended with an error (`ok(record)` false ends it so).
template <class T, class Step, class Ok>
bool run_in_child(Step&& step, Ok&& ok, T& out, long& peak_rss_kib) {
    static_assert(std::is_trivially_copyable_v<T>);
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        const T record = step();
        const char* p = reinterpret_cast<const char*>(&record);
        std::size_t left = sizeof record;
        while (left > 0) {
            const ssize_t w = ::write(fds[1], p, left);
            if (w <= 0) break;
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        std::fflush(nullptr);
        ::_exit(left == 0 && ok(record) ? 0 : 1);
    }
    ::close(fds[1]);
    char* p = reinterpret_cast<char*>(&out);
    std::size_t got = 0;
    while (got < sizeof out) {
        const ssize_t r = ::read(fds[0], p + got, sizeof out - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return false;
    peak_rss_kib = usage.ru_maxrss;
    return got == sizeof out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kestil::bench
