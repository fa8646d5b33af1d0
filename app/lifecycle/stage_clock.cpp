// Stage timing lines and the stall notice of the shutdown.
#include "app/lifecycle/stage_clock.h"

namespace kestil::app {

// Times the stages of a run and reports a stage that is slow to end. The caller brackets each
// stage with begin() and end(), while a second thread in watch() waits for that state to change.
// The mutex guards the label, start time, number and flags they share; line_ is called outside it,
// so both threads may be in it at once.
StageClock::StageClock(bool timing, Now now, Line line, std::chrono::milliseconds notice_every)
    : timing_(timing),
      now_(std::move(now)),
      line_(std::move(line)),
      notice_every_(notice_every),
      run_start_(now_()),
      stage_start_(run_start_) {
    if (notice_every_.count() > 0) watcher_ = std::thread([this] { watch(); });
}

StageClock::~StageClock() {
    {
        // Setting the flag under the mutex keeps the watcher from missing the wake-up between its
        // check and its wait; otherwise join() could last a whole notice interval.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (watcher_.joinable()) watcher_.join();
}

std::int64_t StageClock::ms_since(std::chrono::steady_clock::time_point t) const {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now_() - t).count();
    return ms < 0 ? 0 : ms;  // a clock that went backwards counts as 0
}

void StageClock::begin(std::string label) {
    {
        std::lock_guard lock(mutex_);
        label_ = std::move(label);
        stage_start_ = now_();
        ++stage_number_;
        in_stage_ = true;
    }
    changed_.notify_all();
}

void StageClock::end() {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        in_stage_ = false;
        ++stage_number_;
        if (timing_) text = "[shutdown-timing] " + label_ + ": " + std::to_string(ms_since(stage_start_)) + " ms";
    }
    changed_.notify_all();
    if (!text.empty()) line_(text);
}

void StageClock::total() {
    if (timing_) line_("[shutdown-timing] total: " + std::to_string(ms_since(run_start_)) + " ms");
}

void StageClock::watch() {
    std::unique_lock lock(mutex_);
    while (!closing_) {
        const std::uint64_t seen = stage_number_;
        // begin() and end() both raise stage_number_, which restarts the wait. With a 5 s notice,
        // a 12 s stage is reported near 5 s and 10 s.
        const bool moved = changed_.wait_for(lock, notice_every_, [&] { return closing_ || stage_number_ != seen; });
        if (moved || !in_stage_) continue;
        std::string text = "[shutdown-timing] " + label_ + ": still waiting after " +
                           std::to_string(ms_since(stage_start_)) + " ms";
        lock.unlock();
        line_(text);
        lock.lock();
    }
}

}  // namespace kestil::app
