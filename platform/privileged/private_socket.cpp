// Private folders, the one-connection listener and the peer check.
#include "platform/privileged/private_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/i18n.h"
#include "platform/os_error.h"

namespace kestil::platform {

namespace {

// A path must be shorter than sun_path, so the zeroed struct always leaves a NUL after it; longer
// ones fail with ENAMETOOLONG instead of being cut to a different name. On Linux sun_path holds
// 108 bytes, so behind a prefix such as "/proc/self/fd/7/" (16 characters) a name may have up to
// 91.
Result<sockaddr_un> address_of(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return err(local_os_error_text(ENAMETOOLONG));
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

Result<UniqueFd> stream_socket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(local_os_error_text(errno));
    return UniqueFd(fd);
}

}  // namespace

Result<PeerCredentials> peer_credentials(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return err(local_os_error_text(errno));
    // The kernel writes back how many bytes it filled in; a different size would leave some of the
    // three ids at their zero start value, and uid 0 would read as root.
    if (len != sizeof cred) return err(local_os_error_text(EPROTO));
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

Result<UniqueFd> open_private_folder(const std::string& path, uid_t owner, bool create) {
    // An existing folder is not an error here, but it gets no trust either: it goes through the
    // same checks below as one just made.
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return err(path + ": " + local_os_error_text(errno));
    // O_NOFOLLOW: a link in the last place is refused rather than followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return err(path + ": " + local_os_error_text(errno));
    UniqueFd folder(fd);
    struct stat st {};
    // The checks ask about the opened descriptor, not the path, so they describe the very folder
    // that is returned even if the path is renamed or replaced meanwhile.
    if (::fstat(folder.get(), &st) != 0) return err(path + ": " + local_os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return err(i18n::tr("fastIndex.socketFolderNotFolder", {{"path", path}}));
    if (st.st_uid != owner) return err(i18n::tr("fastIndex.socketFolderOtherOwner", {{"path", path}}));
    const auto open_to_others = [&] { return err(i18n::tr("fastIndex.socketFolderShared", {{"path", path}})); };
    // Mask 077 picks out every group and other bit: 0750 gives 050 and is narrowed, 0700 gives 0
    // and passes untouched.
    if ((st.st_mode & 077) != 0) {
        // Only a folder owned by our effective user is changed. A root process checking another
        // user's folder refuses it rather than altering its mode.
        if (st.st_uid != ::geteuid() || ::fchmod(folder.get(), 0700) != 0) return open_to_others();
        // The mode is read again because a successful fchmod need not have taken effect on a
        // filesystem that does not store Unix modes.
        if (::fstat(folder.get(), &st) != 0 || (st.st_mode & 077) != 0) return open_to_others();
    }
    return folder;
}

// The result holds the descriptor number, so it works only while `folder` stays open and only in
// this process, since /proc/self means whoever resolves it.
std::string path_in_folder(const UniqueFd& folder, std::string_view name) {
    std::string path = "/proc/self/fd/" + std::to_string(folder.get()) + "/";
    path.append(name);
    return path;
}

Result<SocketListener> SocketListener::open(const UniqueFd& folder, std::string name) {
    // The listener keeps its own duplicate, so close() can still unlink the name after the caller
    // has closed `folder`.
    const int copy = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return err(local_os_error_text(errno));
    SocketListener l;
    l.folder_ = UniqueFd(copy);
    auto sock = stream_socket();
    if (!sock) return err(sock.error());
    auto addr = address_of(path_in_folder(l.folder_, name));
    if (!addr) return err(addr.error());
    // An existing name makes bind fail. name_ is still empty at that point, so the destructor of
    // `l` leaves the file that was already there alone.
    if (::bind(sock->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
        return err(local_os_error_text(errno));
    l.name_ = std::move(name);  // from here on the name is ours to unlink
    l.socket_ = std::move(sock).value();
    // If listen fails, returning destroys `l`, which closes the socket and unlinks the name just
    // bound.
    if (::listen(l.socket_.get(), 1) != 0) return err(local_os_error_text(errno));
    return l;
}

SocketListener& SocketListener::operator=(SocketListener&& other) noexcept {
    if (this != &other) {
        // Our own socket and name go first; overwriting the members without this would leave the
        // old name behind in its folder.
        close();
        folder_ = std::move(other.folder_);
        socket_ = std::move(other.socket_);
        name_ = std::move(other.name_);
        // A moved-from string has no guaranteed content, so it is emptied: a non-empty name_ is
        // what tells close() there is something to unlink.
        other.name_.clear();
    }
    return *this;
}

SocketListener::~SocketListener() { close(); }

// The folder is released last because unlinkat needs it. Clearing the name makes a second call, or
// the destructor after an explicit close, skip the unlink.
void SocketListener::close() {
    socket_.reset();
    if (!name_.empty() && folder_.valid()) (void)::unlinkat(folder_.get(), name_.c_str(), 0);
    name_.clear();
    folder_.reset();
}

// Each round polls for at most `step`, then asks give_up, then looks at the deadline, so giving up
// wins when both apply. With a step of 100 ms and a deadline 250 ms away, the time-out is reported
// after the third poll, at about 300 ms. A taken connection leaves the listener open; the name
// goes with close().
Result<SocketListener::Accepted> SocketListener::accept_one(std::chrono::steady_clock::time_point deadline,
                                                            std::chrono::milliseconds step,
                                                            const std::function<bool()>& give_up) {
    if (!socket_.valid()) return err(local_os_error_text(EBADF));
    for (;;) {
        pollfd p{socket_.get(), POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(step.count()));
        if (rc < 0 && errno != EINTR) return err(local_os_error_text(errno));
        if (rc > 0) {
            const int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) return Accepted{End::connected, UniqueFd(fd)};
            // These errors mean the connection vanished before it was taken or a signal came in;
            // the wait goes on within the same deadline.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                return err(local_os_error_text(errno));
        }
        if (give_up && give_up()) return Accepted{End::given_up, UniqueFd()};
        if (std::chrono::steady_clock::now() > deadline) return Accepted{End::timed_out, UniqueFd()};
    }
}

Result<UniqueFd> connect_in_folder(const UniqueFd& folder, std::string_view name) {
    auto sock = stream_socket();
    if (!sock) return err(sock.error());
    auto addr = address_of(path_in_folder(folder, name));
    if (!addr) return err(addr.error());
    if (::connect(sock->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
        return err(local_os_error_text(errno));
    return std::move(sock).value();
}

}  // namespace kestil::platform
