// The record of window calls and the queued folder-picker answers.
#include "platform/shell/call_record.h"

#include "common/json_writer.h"

namespace kestil::shell {

// Keeps a bounded log of window calls and a first-in, first-out queue of prepared folder answers,
// both behind one mutex. Once the log holds kLimit calls, a new one pushes out the oldest. Readers
// of the log get copies, so no lock is held while they work.
void CallRecord::record(std::string window, std::string op, std::string arg) {
    std::lock_guard<std::mutex> l(mutex_);
    if (calls_.size() >= kLimit) calls_.pop_front();
    calls_.push_back({std::move(window), std::move(op), std::move(arg)});
}

std::vector<WindowCall> CallRecord::calls() {
    std::lock_guard<std::mutex> l(mutex_);
    return {calls_.begin(), calls_.end()};
}

std::string CallRecord::calls_json() {
    JsonWriter w;
    w.begin_array();
    // calls() takes and releases the lock itself; holding mutex_ here as well would deadlock,
    // since it is not recursive.
    for (const auto& c : calls()) {
        w.begin_object().field("window", c.window).field("op", c.op).field("arg", c.arg).end_object();
    }
    w.end_array();
    return w.take();
}

void CallRecord::queue_folder_answers(std::vector<std::optional<std::string>> answers) {
    std::lock_guard<std::mutex> l(mutex_);
    for (auto& a : answers) folder_answers_.push_back(std::move(a));
}

std::optional<std::optional<std::string>> CallRecord::next_folder_answer() {
    std::lock_guard<std::mutex> l(mutex_);
    if (folder_answers_.empty()) return std::nullopt;
    auto a = std::move(folder_answers_.front());
    folder_answers_.pop_front();
    return a;
}

}  // namespace kestil::shell
