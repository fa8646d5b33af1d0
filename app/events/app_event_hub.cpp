// Event delivery to the shell.
#include "app/events/app_event_hub.h"

namespace kestil::app {

// Compares plain ASCII ranges, so the result does not depend on the C locale. "scan-failure"
// passes; "scan failure" fails at the space.
bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                  c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

void EventHub::attach(shell::EventSink* sink) {
    std::lock_guard lock(mutex_);
    sink_ = sink;
}

// Goes through attach and its lock, so it waits for a hand-over in progress; once it returns, the
// hub no longer uses the old sink.
void EventHub::detach() { attach(nullptr); }

Status EventHub::send(std::string_view name, std::string payload_json) {
    if (!is_valid_event_name(name)) return err("illegal event name: " + std::string(name));
    // Held across the hand-over so one thread's events reach the shell in the order sent.
    std::lock_guard lock(mutex_);
    if (!sink_) return err("no window is listening for events yet");
    // Runs with mutex_ held, so the sink must not call back into the hub on this thread.
    sink_->emit(name, std::move(payload_json));
    return {};
}

// Makes the same checks as send, so without a sink nothing is held either: the waiting is done by
// the sink.
Status EventHub::send_held(std::string_view name, std::string payload_json, std::string key) {
    if (!is_valid_event_name(name)) return err("illegal event name: " + std::string(name));
    std::lock_guard lock(mutex_);
    if (!sink_) return err("no window is listening for events yet");
    sink_->emit_held(name, std::move(payload_json), std::move(key));
    return {};
}

void EventHub::forget_held(const std::function<bool(std::string_view key)>& stale) {
    std::lock_guard lock(mutex_);
    // `stale` is passed on under the lock and must not use the hub itself.
    if (sink_) sink_->forget_held(stale);
}

}  // namespace kestil::app
