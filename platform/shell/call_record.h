// What the shell was asked to do with its windows, kept for test mode (and for serve
// mode, where there is no window to act on), plus the folder-picker answers that a
// test queues in advance.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestil::shell {

struct WindowCall {
    std::string window;
    std::string op;
    std::string arg;
};

class CallRecord {
public:
    static constexpr std::size_t kLimit = 10000;

    void record(std::string window, std::string op, std::string arg = {});
    std::vector<WindowCall> calls();
    // JSON array of {"window","op","arg"} in call order.
    std::string calls_json();

    void queue_folder_answers(std::vector<std::optional<std::string>> answers);
    // The next queued answer (a path, or nullopt for a cancelled picker); nothing when none is queued.
    std::optional<std::optional<std::string>> next_folder_answer();

private:
    std::mutex mutex_;
    std::deque<WindowCall> calls_;
    std::deque<std::optional<std::string>> folder_answers_;
};

}  // namespace kestil::shell
