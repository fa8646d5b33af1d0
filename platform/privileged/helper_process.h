// A helper process this program starts for work it may not do itself: directly when this program
// already has the access the helper needs, or through pkexec, the desktop's authorisation prompt,
// which runs it as root.
//
// An elevated helper runs as another user, so this program may not be allowed to signal it:
// terminate() is a request, carried out where the system permits. Such a helper ends itself when
// its channel closes or when this program dies. A helper is never waited for without a bound: one
// still running when its owner lets go is terminated and then reaped by a detached thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace kestil::platform {

inline constexpr const char* kPkexecPath = "/usr/bin/pkexec";
// pkexec's own exit codes: the prompt was dismissed, or authorisation was refused or impossible.
inline constexpr std::uint32_t kPkexecDismissed = 126;
inline constexpr std::uint32_t kPkexecRefused = 127;

enum class LaunchMode { direct, elevated };

struct HelperLaunch {
    std::string program;            // an absolute path; no search is done
    std::vector<std::string> args;  // after the program
    LaunchMode mode = LaunchMode::direct;
    std::string pkexec = kPkexecPath;
    // Written to the helper's standard input, which is closed afterwards. Its standard output
    // and error go to /dev/null.
    std::string input;
};

class HelperProcess {
public:
    // Fails with the system's error text, in the process locale, when the process cannot be made.
    static Result<HelperProcess> launch(const HelperLaunch& spec);

    HelperProcess(HelperProcess&& other) noexcept;
    HelperProcess& operator=(HelperProcess&& other) noexcept;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess();

    pid_t pid() const { return pid_; }
    // Without waiting: the exit code once the helper has ended (it is reaped then), else none.
    // The code is the exit status, or 128 + the signal number.
    std::optional<std::uint32_t> exit_code();
    // Waits up to `limit` for the end; true when it has ended.
    bool wait_for(std::chrono::milliseconds limit);
    // SIGKILL to the helper and its process group while it is unreaped; a refusal is ignored.
    void terminate();

private:
    HelperProcess() = default;
    void release();

    pid_t pid_ = -1;
    std::optional<std::uint32_t> exit_code_;
};

}  // namespace kestil::platform
