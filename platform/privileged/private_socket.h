// A private channel between this program and a helper it starts: a Unix stream socket whose name
// lies in a folder only its owner may enter, listened on for one connection, its name unlinked as
// soon as the connection is taken, and each side asking the kernel who the other one is
// (SO_PEERCRED) instead of trusting anything said over the socket.
//
// Socket names are reached through the opened folder (/proc/self/fd/N/name), so the folder's own
// path may be longer than a socket address allows, and a folder swapped after its checks is
// never used.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace kestil::platform {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The process at the other end of a connected Unix socket, as it was when it connected (for the
// connecting side: the listener as it was when it listened). Fails with the system's error text.
// Every text here is in the process locale: it reaches the user inside a fast-index reason.
Result<PeerCredentials> peer_credentials(int fd);

// Opens `path` as a folder that only `owner` may enter. With `create`, a missing folder is made
// with mode 0700 (its parent must exist). Refused, with a text that says why: a symbolic link,
// not a folder, another owner, or access for the group or others (a folder the caller owns is
// narrowed to 0700 first).
Result<UniqueFd> open_private_folder(const std::string& path, uid_t owner, bool create);

// The path through which socket calls reach `name` inside the opened `folder`.
std::string path_in_folder(const UniqueFd& folder, std::string_view name);

// A listening socket for one connection.
class SocketListener {
public:
    // Binds `name` (which must not exist yet) inside the folder and listens. Fails with the
    // system's error text.
    static Result<SocketListener> open(const UniqueFd& folder, std::string name);

    SocketListener(SocketListener&&) noexcept = default;
    SocketListener& operator=(SocketListener&&) noexcept;
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;
    ~SocketListener();

    enum class End { connected, timed_out, given_up };
    struct Accepted {
        End end = End::timed_out;
        UniqueFd socket;  // when connected
    };
    // Waits for one connection, asking `give_up` (when given) every `step`. The deadline is looked
    // at after each step, so a connection that arrives in time is never refused. Fails with the
    // system's error text.
    Result<Accepted> accept_one(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds step,
                                const std::function<bool()>& give_up = {});

    // Stops listening and unlinks the name. Idempotent.
    void close();

private:
    SocketListener() = default;
    UniqueFd folder_;
    UniqueFd socket_;
    std::string name_;
};

// Connects to `name` inside the opened folder. Fails with the system's error text.
Result<UniqueFd> connect_in_folder(const UniqueFd& folder, std::string_view name);

}  // namespace kestil::platform
