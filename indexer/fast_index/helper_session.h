// The application's end of the fast-index helper: one HelperSession per helper process.
//
// Starting a session: a fresh nonce and session name, a listening socket in a private folder of
// the data directory, the helper launched (through pkexec, or directly when this program can
// already read the volumes), the wait for its connection (noticing a helper that ends first),
// the check that the connected peer is the process just started, and the hello/ready handshake.
// Then any number of enumerations, one at a time: the caller holds the session's lock for each.
//
// A helper that hangs is noticed by the response deadline, one that dies by its closed socket;
// either way it is ended and the session is no longer connected, so later enumerations fail at
// once with `fastIndex.sessionFinished` and the scanner walks instead.
//
// Dropping a session closes it: a connected helper is asked to stop and given 3 s, then ended.
// Errors are texts in the process locale.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "indexer/scan/scan_candidate.h"
#include "platform/privileged/helper_process.h"
#include "platform/unique_fd.h"

namespace kestil::fast_index {

struct HelperLaunchPlan {
    std::string program;  // this executable (or a stand-in in tests); absolute
    platform::LaunchMode mode = platform::LaunchMode::elevated;
    std::string pkexec = platform::kPkexecPath;
    std::string socket_folder;  // made with mode 0700 when missing; must be private otherwise
};

struct HelperTimings {
    // From the launch to the helper's connection. Through pkexec the user's answer to the
    // authorisation prompt falls inside this wait, so it is longer there.
    std::chrono::milliseconds connect{60'000};
    std::chrono::milliseconds connect_elevated{300'000};
    std::chrono::milliseconds response{60'000};
    std::chrono::milliseconds stop_wait{3'000};
    std::chrono::milliseconds kill_wait{1'000};
    std::chrono::milliseconds connect_poll{20};
};

class HelperSession {
public:
    // Errors: `fastIndex.nonceRandomFailed`, `fastIndex.pipeAclCreateFailed` {error} (the private
    // folder), `fastIndex.pipeCreateFailed` {error} (the socket),
    // `fastIndex.elevationFailed` (launch failed, or pkexec's prompt was dismissed or refused),
    // `fastIndex.pipeConnectFailed` (the helper ended before connecting, or the wait failed),
    // `fastIndex.pipeTimeout`, `fastIndex.helperNotAlive` (another process connected), the frame
    // texts of the handshake, `fastIndex.helperStartFailed` {message}, `fastIndex.responseInvalid`.
    static Result<std::unique_ptr<HelperSession>> start(const HelperLaunchPlan& plan, const HelperTimings& timings = {});

    HelperSession(const HelperSession&) = delete;
    HelperSession& operator=(const HelperSession&) = delete;
    ~HelperSession();

    bool connected() const { return connected_; }
    pid_t helper_pid() const { return helper_.pid(); }

    // The media files under `root` with the facts the helper vouches for, in the helper's order, then
    // the folders below it.
    // Errors: `fastIndex.sessionFinished` (nothing sent), a frame error (the helper is ended),
    // `fastIndex.enumerationUnavailable` {message} or `fastIndex.responseInvalid` (the session
    // stays usable).
    Result<scan::CandidateList> enumerate(const std::string& root);

    // Ends a connected helper at once: the session is no longer connected.
    void kill_helper();

private:
    HelperSession(platform::HelperProcess helper, platform::UniqueFd socket, HelperTimings timings)
        : helper_(std::move(helper)), socket_(std::move(socket)), timings_(timings) {}
    void end_helper();

    platform::HelperProcess helper_;
    platform::UniqueFd socket_;
    HelperTimings timings_;
    bool connected_ = true;
};

}  // namespace kestil::fast_index
