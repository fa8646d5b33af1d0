/*
 * Runs a function on its own thread and keeps an escaping exception as text for the joiner. The
 * thread writes into a shared Outcome, which join reads only after the thread has ended, so no
 * lock is needed.
 */
#include "common/service_thread.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "common/diagnostic_line.h"

namespace kestil {

ServiceThread::ServiceThread(std::function<void()> body) : outcome_(std::make_shared<Outcome>()) {
    // The thread holds its own reference to the outcome and not `this`, so the ServiceThread may
    // be moved or destroyed while the body runs.
    auto outcome = outcome_;
    try {
        thread_ = std::thread([outcome, body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& e) {
                outcome->failed = true;
                outcome->message = e.what();
            } catch (...) {
                outcome->failed = true;
                outcome->message = "unknown exception";
            }
        });
    } catch (const std::system_error&) {
        diagnostic_line("failed to spawn thread");
        std::abort();
    }
}

ServiceThread& ServiceThread::operator=(ServiceThread&& other) noexcept {
    // Assigning to a std::thread that is still joinable would terminate the process.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    outcome_ = std::move(other.outcome_);
    return *this;
}

ServiceThread::~ServiceThread() {
    if (thread_.joinable()) thread_.detach();
}

Status ServiceThread::join() {
    // Covers empty, moved-from and already joined objects, so a failure is reported by the first
    // join only.
    if (!thread_.joinable()) return {};
    thread_.join();
    if (outcome_ && outcome_->failed) return err(outcome_->message);
    return {};
}

}  // namespace kestil
