// The media write gate: the process-wide lock that every photo-changing command holds
// for its whole run, so at most one runs at a time. It is fair: waiters get it in the
// order they asked, so the shutdown's turn comes after every change queued before it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kestil::app {

class FairGate {
public:
    class Hold {
    public:
        Hold(Hold&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Hold& operator=(Hold&&) = delete;
        ~Hold() { release(); }
        void release();

    private:
        friend class FairGate;
        explicit Hold(FairGate* gate) : gate_(gate) {}
        FairGate* gate_;
    };

    // Blocks until every earlier caller has had and released the gate.
    Hold acquire();
    // Callers that asked and have not yet released it (for tests and diagnostics).
    std::uint64_t queued();

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

FairGate& media_write_gate();

// Takes the gate and gives it back at once: returns when every change that held it or
// waited for it before this call has finished.
void wait_media_write_gate(FairGate& gate);

}  // namespace kestil::app
