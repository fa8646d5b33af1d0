// Admission of work that the shutdown must wait for but that holds no lock of its own for its
// whole run (the duplicate review's action). Once the shutdown has closed the admission, no
// such work starts; close_and_wait returns when the work admitted before has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kestil::app {

class WorkAdmission {
public:
    // Holding a ticket is running admitted work; it may move to another thread.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();

    private:
        friend class WorkAdmission;
        explicit Ticket(WorkAdmission* owner) : owner_(owner) {}
        WorkAdmission* owner_;
    };

    WorkAdmission() = default;
    WorkAdmission(const WorkAdmission&) = delete;
    WorkAdmission& operator=(const WorkAdmission&) = delete;

    // None once closed.
    std::optional<Ticket> try_enter();
    // Refuses every later try_enter, then waits until every ticket is given back.
    void close_and_wait();
    std::uint64_t running() const;

private:
    void leave();

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::uint64_t running_ = 0;
    bool closed_ = false;
};

}  // namespace kestil::app
