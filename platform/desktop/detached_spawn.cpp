// posix_spawn into a new session, and a reaper thread per child.
#include "platform/desktop/detached_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/os_error.h"
#include "platform/process/spawn_attributes.h"

// Starts a program in its own session and watches it briefly for an early failure. The caller and
// a detached thread share a heap-held box: the thread waits for the child, stores its status and
// signals, while the caller waits for that status until the time runs out.
extern char** environ;

namespace kestil::platform {

namespace {

struct ExitBox {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<int> status;
};

// Standard streams on /dev/null, a session of its own, no blocked or ignored signals.
int prepare_detached(SpawnAttributes& setup) {
    for (int fd : {0, 1, 2}) {
        const int flags = fd == 0 ? O_RDONLY : O_WRONLY;
        if (int rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", flags, 0); rc != 0) return rc;
    }
    return set_child_signals_and_group(setup, ChildGroup::new_session);
}

}  // namespace

Status spawn_detached(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds wait) {
    SpawnAttributes setup;
    if (int rc = prepare_detached(setup); rc != 0) return err(os_error_text(rc));
    std::vector<char*> argv = child_argv(program, args);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ); rc != 0)
        return err(program + ": " + os_error_text(rc));

    // Ownership is shared because the caller may return on timeout while the thread still needs
    // the mutex and the status.
    auto box = std::make_shared<ExitBox>();
    std::thread([pid, box] {
        int status = 0;
        pid_t r;
        do r = ::waitpid(pid, &status, 0);
        while (r < 0 && errno == EINTR);
        std::lock_guard lock(box->mutex);
        // A failed wait is stored as -1, which the sign checks below keep away from the
        // exit-status macros.
        box->status = r == pid ? status : -1;
        box->ended.notify_all();
    }).detach();

    std::unique_lock lock(box->mutex);
    if (!box->ended.wait_for(lock, wait, [&] { return box->status.has_value(); })) return {};
    const int status = *box->status;
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (status >= 0 && WIFEXITED(status))
        return err(program + " ended with status " + std::to_string(WEXITSTATUS(status)));
    // Reached when a signal ended the child or waiting for it failed.
    return err(program + " ended abnormally");
}

}  // namespace kestil::platform
