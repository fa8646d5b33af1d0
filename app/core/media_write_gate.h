// The media write gate: the process-wide lock that photo-changing commands hold for their whole
// run, so they run one at a time. It is fair: askers get it in the order in which they asked.
// The shutdown takes it once and gives it back, which waits for every change asked before it.
// Its place among the process's locks: userdata/lock_order.h.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kestil::app {

class MediaWriteGate {
public:
    // Holding a guard is holding the gate; it may move to another thread and is given back
    // by release() or when it goes away.
    class Guard {
    public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() { release(); }
        void release();
        bool held() const { return gate_ != nullptr; }

    private:
        friend class MediaWriteGate;
        explicit Guard(MediaWriteGate* gate) : gate_(gate) {}
        MediaWriteGate* gate_;
    };

    MediaWriteGate() = default;
    MediaWriteGate(const MediaWriteGate&) = delete;
    MediaWriteGate& operator=(const MediaWriteGate&) = delete;

    // Blocks until every earlier asker has had and given back the gate.
    Guard acquire();

    // Askers still waiting (not counting the holder); for tests and diagnostics.
    std::uint64_t waiting() const;
    // Askers that have not given it back yet, the holder included.
    std::uint64_t queued() const;

private:
    void give_back();

    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;  // handed to the next asker
    std::uint64_t serving_ = 0;      // the ticket that may hold the gate
    bool held_ = false;
};

// Takes the gate and gives it back at once: returns when every change that held it or
// waited for it before this call has finished (the shutdown's wait).
void wait_media_write_gate(MediaWriteGate& gate);

}  // namespace kestil::app
