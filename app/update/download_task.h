// The handle of one package download: the manager keeps it to abort the download, and
// the download's thread runs every write and event through it, so that once abort()
// has returned the download changes nothing more and sends nothing more.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/net/http_client.h"

namespace kestil::app::update {

class DownloadTask {
public:
    // Ends the transfer at its next wait; waits for an effect already under way.
    void abort() {
        std::lock_guard lock(gate_);
        aborted_ = true;
        token_.cancel();
    }
    bool aborted() {
        std::lock_guard lock(gate_);
        return aborted_;
    }

    // Runs `effect` (a status write, an event) unless the task has been aborted.
    template <class F>
    bool unless_aborted(F&& effect) {
        std::lock_guard lock(gate_);
        if (aborted_) return false;
        effect();
        return true;
    }

    const net::CancelToken& token() const { return token_; }
    void mark_finished() { finished_.store(true); }
    bool finished() const { return finished_.load(); }

private:
    std::mutex gate_;  // taken before any slot lock, never while one is held
    bool aborted_ = false;
    net::CancelToken token_;
    std::atomic<bool> finished_{false};
};

}  // namespace kestil::app::update
