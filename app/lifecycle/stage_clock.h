// The shutdown's stage timing: one "[shutdown-timing] <stage>: N ms" line per stage
// when timing is on, and, whatever the setting, a "still waiting" line for a stage that
// has not ended after the notice interval, so a thread that cannot end is visible.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kestil::app {

class StageClock {
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    using Line = std::function<void(const std::string&)>;

    StageClock(bool timing, Now now, Line line, std::chrono::milliseconds notice_every);
    ~StageClock();
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;

    // Starts the clock of the next stage.
    void begin(std::string label);
    // Ends the current stage and writes its timing line.
    void end();
    // The "total" line, measured from the start of the run.
    void total();

private:
    void watch();
    std::int64_t ms_since(std::chrono::steady_clock::time_point t) const;

    const bool timing_;
    const Now now_;
    const Line line_;
    const std::chrono::milliseconds notice_every_;
    const std::chrono::steady_clock::time_point run_start_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string label_;
    std::chrono::steady_clock::time_point stage_start_;
    std::uint64_t stage_number_ = 0;
    bool in_stage_ = false;
    bool closing_ = false;
    std::thread watcher_;
};

}  // namespace kestil::app
