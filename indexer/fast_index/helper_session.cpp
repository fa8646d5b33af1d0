// Starting, using and ending a helper session.
#include "indexer/fast_index/helper_session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/i18n.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "indexer/fast_index/helper_args.h"
#include "indexer/fast_index/helper_frames.h"
#include "indexer/fast_index/session_nonce.h"
#include "platform/os_error.h"
#include "platform/privileged/private_socket.h"
#include "platform/process/child_process.h"

namespace kestil::fast_index {

namespace {

using Clock = std::chrono::steady_clock;

std::string locale_text() { return std::string(i18n::process_locale_code()); }

// Ends a helper during the start: terminated, waited for briefly.
void end_starting_helper(platform::HelperProcess& helper, std::chrono::milliseconds wait) {
    helper.terminate();
    (void)helper.wait_for(wait);
}

// Why the helper did not start: the elevation tool missing is named, so the user knows what to
// install; a direct start's failure is the system's.
std::string launch_failure(const HelperLaunchPlan& plan, const std::string& error) {
    if (plan.mode != platform::LaunchMode::elevated)
        return i18n::tr("fastIndex.helperStartFailed", {{"message", error}});
    if (!platform::is_executable_file(plan.pkexec))
        return i18n::tr("fastIndex.elevationToolMissing", {{"program", plan.pkexec}});
    return i18n::tr("fastIndex.elevationFailed");
}

// Takes the response by value so that the path strings can be moved out, not copied. Files come
// first, then folders.
scan::CandidateList candidates_of(PathsResponse paths) {
    scan::CandidateList out;
    out.reserve(paths.paths.size() + (paths.folders ? paths.folders->size() : 0));
    for (std::size_t i = 0; i < paths.paths.size(); ++i) {
        std::optional<scan::CandidateFacts> facts;
        // The index is in range because decoding has refused any facts list whose length differs
        // from that of the paths.
        if (paths.facts) facts = (*paths.facts)[i];
        out.emplace_back(std::move(paths.paths[i]), facts);
    }
    if (paths.folders)
        for (auto& f : *paths.folders) out.push_back(scan::ScanCandidate::folder_at(std::move(f)));
    return out;
}

}  // namespace

// Each step has its own error text, and the order matters: the socket listens before the helper is
// launched, so the helper finds it there. Failures after the launch, other than a helper that has
// already ended, must also end the process.
Result<std::unique_ptr<HelperSession>> HelperSession::start(const HelperLaunchPlan& plan, const HelperTimings& timings) {
    auto nonce = make_session_nonce();
    if (!nonce) return err(nonce.error());
    // Two separate random values: this one names the socket and is passed in the arguments, while
    // the nonce goes to the helper's input and is repeated in the hello message.
    auto session_id = make_session_nonce();
    if (!session_id) return err(session_id.error());

    auto folder = platform::open_private_folder(plan.socket_folder, ::geteuid(), true);
    if (!folder) return err(i18n::tr("fastIndex.pipeAclCreateFailed", {{"error", folder.error()}}));
    auto listener = platform::SocketListener::open(*folder, socket_name(*session_id));
    if (!listener) return err(i18n::tr("fastIndex.pipeCreateFailed", {{"error", listener.error()}}));
    // Refused before the launch, with the system's text for a missing file. The empty test must
    // come first, as `front()` on an empty string is undefined.
    if (plan.program.empty() || plan.program.front() != '/')
        return err(i18n::tr("fastIndex.helperStartFailed", {{"message", platform::local_os_error_text(ENOENT)}}));

    platform::HelperLaunch launch;
    launch.program = plan.program;
    launch.args = helper_arguments(join_path(plan.socket_folder, socket_name(*session_id)), *session_id,
                                   static_cast<std::uint32_t>(::getpid()));
    launch.mode = plan.mode;
    launch.pkexec = plan.pkexec;
    // The nonce travels on the input and not in the arguments, which other processes on the system
    // can usually read.
    launch.input = *nonce + "\n";
    auto helper = platform::HelperProcess::launch(launch);
    if (!helper) return err(launch_failure(plan, helper.error()));

    const auto started = Clock::now();
    const auto connect_limit = plan.mode == platform::LaunchMode::elevated ? timings.connect_elevated : timings.connect;
    // The wait ends at a connection, at the deadline, or when the callback finds that the helper
    // has exited. With the default times the limit is 300 s through pkexec and 60 s otherwise.
    auto accepted = listener->accept_one(started + connect_limit, timings.connect_poll,
                                         [&helper] { return helper->exit_code().has_value(); });
    listener->close();  // one connection only; the name goes now
    if (!accepted) {
        end_starting_helper(*helper, timings.kill_wait);
        return err(i18n::tr("fastIndex.pipeConnectFailed"));
    }
    using End = platform::SocketListener::End;
    // The helper has already exited in this case, so there is nothing to terminate. Only its exit
    // code is left to tell a refused prompt from a helper that failed.
    if (accepted->end == End::given_up) {
        const auto code = helper->exit_code();
        const bool refused = plan.mode == platform::LaunchMode::elevated && code &&
                             (*code == platform::kPkexecDismissed || *code == platform::kPkexecRefused);
        return err(i18n::tr(refused ? "fastIndex.elevationFailed" : "fastIndex.pipeConnectFailed"));
    }
    if (accepted->end == End::timed_out) {
        end_starting_helper(*helper, timings.kill_wait);
        return err(i18n::tr("fastIndex.pipeTimeout"));
    }

    // The connection must come from the process just started, as the user it runs as.
    auto peer = platform::peer_credentials(accepted->socket.get());
    const uid_t helper_user = plan.mode == platform::LaunchMode::elevated ? 0 : ::geteuid();
    // The pid must be that of the launched process itself; a child of it would not pass. A pid of
    // zero or below is refused outright so that it can't match by accident.
    if (!peer || helper->pid() <= 0 || peer->pid != helper->pid() || peer->uid != helper_user) {
        end_starting_helper(*helper, timings.kill_wait);
        return err(i18n::tr("fastIndex.helperNotAlive"));
    }

    // The session now owns the process and the socket, and its `connected_` starts as true, so the
    // destructor does the cleaning up on every return below. The constructor is private, which
    // rules out `std::make_unique`.
    std::unique_ptr<HelperSession> session(
        new HelperSession(std::move(helper).value(), std::move(accepted->socket), timings));
    // From here on a failure drops the session, which asks the helper to stop first.
    if (auto s = write_request_frame(session->socket_.get(), HelloRequest{*nonce, locale_text()}, timings.response); !s)
        return err(s.error());
    auto reply = read_response_frame(session->socket_.get(), timings.response);
    if (!reply) return err(reply.error());
    if (std::holds_alternative<ReadyResponse>(*reply)) return session;
    if (auto* e = std::get_if<ErrorResponse>(&*reply))
        return err(i18n::tr("fastIndex.helperStartFailed", {{"message", e->message}}));
    return err(i18n::tr("fastIndex.responseInvalid"));
}

// One request and one reply, with the response time allowed for each separately. The caller must
// not run two at once, since a reply carries nothing that ties it to its request.
Result<scan::CandidateList> HelperSession::enumerate(const std::string& root) {
    const std::string locale = locale_text();
    if (!connected_) return err(i18n::tr("fastIndex.sessionFinished"));
    if (auto s = write_request_frame(socket_.get(), EnumerateRequest{utf8_lossy(root), locale}, timings_.response);
        !s) {
        // After a failed write or read the stream may hold part of a frame or a late reply, which
        // the next call would take for its own. So the session is ended and not reused.
        end_helper();
        return err(s.error());
    }
    auto reply = read_response_frame(socket_.get(), timings_.response);
    if (!reply) {
        end_helper();
        return err(reply.error());
    }
    // From here on a whole frame has been read and the two ends are in step, so an error or
    // unexpected reply leaves the helper running.
    if (auto* p = std::get_if<PathsResponse>(&*reply)) return candidates_of(std::move(*p));
    if (auto* e = std::get_if<ErrorResponse>(&*reply))
        return err(i18n::tr("fastIndex.enumerationUnavailable", {{"message", e->message}}));
    return err(i18n::tr("fastIndex.responseInvalid"));
}

// Does nothing on a session that is no longer connected, so it may be called repeatedly.
void HelperSession::kill_helper() {
    if (connected_) end_helper();
}

// An elevated helper may refuse our signal; shutting the socket down ends it all the same, at
// its next read or write.
void HelperSession::end_helper() {
    // Cleared first, so that `enumerate` refuses from now on and the destructor sends no stop
    // request on a socket that has been shut down.
    connected_ = false;
    helper_.terminate();
    // Shuts the connection down but keeps the descriptor; the destructor closes it.
    if (socket_.valid()) ::shutdown(socket_.get(), SHUT_RDWR);
    (void)helper_.wait_for(timings_.kill_wait);
}

// Can block: with the default times, up to 1 s for sending the stop request, 3 s for the helper to
// leave and 1 s after it is terminated.
HelperSession::~HelperSession() {
    if (connected_) (void)write_request_frame(socket_.get(), StopRequest{}, timings_.kill_wait);
    // Also runs when the session was disconnected earlier, so a helper that outlived the first
    // attempt to end it is waited for and ended again.
    if (!helper_.wait_for(timings_.stop_wait)) end_helper();
    socket_.reset();
}

}  // namespace kestil::fast_index
