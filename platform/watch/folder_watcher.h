// The recursive folder watcher: watches whole directory trees with inotify and reports every
// change below them as a list of paths on a channel. New folders are watched as they appear
// (with whatever was created in them before their watch existed); a queue overflow or a watch
// the kernel dropped becomes "rescan the root", never silence; failures to watch are reported
// as watch errors on the same channel. A root whose disk is unmounted or mounted again is
// watched on what its folder shows then (or awaited, when the folder went with the disk) and
// reported for a rescan.
//
// The only file that includes <sys/inotify.h>.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/channel.h"
#include "common/result.h"

namespace kestil::watch {

// Paths below a watched root that changed (created, written, renamed, deleted, attributes).
// A watched root itself in the list means "rescan the whole root".
struct WatchEvent {
    std::vector<std::string> paths;
};

// Something the watcher could not do; `root` is the watched root concerned.
struct WatchError {
    std::string root;
    std::string message;
};

using WatcherMessage = std::variant<WatchEvent, WatchError>;
using WatchSender = Sender<WatcherMessage>;
using WatchReceiver = Receiver<WatcherMessage>;

inline std::pair<WatchSender, WatchReceiver> make_watch_channel() { return make_channel<WatcherMessage>(); }

// The system calls the watcher makes, as a seam: tests replace them to make them fail or to
// deliver a queue overflow (the inotify limits cannot be reached reliably, and permissions do
// not fail as root). Each returns what the system call returns and leaves errno set on failure.
struct InotifyCalls {
    std::function<int()> init;
    std::function<int(int fd, const char* path, std::uint32_t mask)> add_watch;
    std::function<int(int fd, int wd)> rm_watch;
    std::function<long(int fd, void* buffer, unsigned long size)> read;
};
InotifyCalls system_inotify_calls();

// The two operations the scanner keeps its watch list with.
class WatchTargets {
public:
    virtual ~WatchTargets() = default;
    // Watches `root` and every directory below it (links are not followed, other file systems
    // are not entered). A root whose folder is missing is awaited: a mount that shows it later
    // brings it in, with a rescan. Fails when the root cannot be watched; a subfolder that cannot
    // be watched is reported as a WatchError and does not fail the call. Roots may not contain
    // each other.
    virtual Status watch(const std::string& root) = 0;
    // Stops watching `root` and everything below it. A root that is not watched is an error.
    virtual Status unwatch(const std::string& root) = 0;
};

class FolderWatcher : public WatchTargets {
public:
    // Starts the reading thread. Fails when inotify cannot be set up (for example the limit of
    // instances is reached).
    static Result<std::unique_ptr<FolderWatcher>> create(WatchSender out, InotifyCalls calls = system_inotify_calls());
    // Stops the reading thread and closes every watch.
    ~FolderWatcher() override;

    Status watch(const std::string& root) override;
    Status unwatch(const std::string& root) override;

    // The watched roots, sorted, and how many directories are watched in all.
    std::vector<std::string> roots() const;
    std::size_t watched_directories() const;

    struct State;

private:
    explicit FolderWatcher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kestil::watch
