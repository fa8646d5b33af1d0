// Fan-out of events to the open event streams.
#include "platform/shell/stream_event_hub.h"

#include <algorithm>

namespace kestil::shell {

std::string format_sse_event(std::string_view name, std::string_view payload) {
    std::string out = "event: ";
    // A line break in the name would end the field early; names are ours, but keep the frame sound.
    for (char c : name) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
    out += '\n';
    std::size_t start = 0;
    for (;;) {
        auto nl = payload.find('\n', start);
        std::string_view line = payload.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out += "data: ";
        out += line;
        out += '\n';
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    out += '\n';
    return out;
}

Receiver<std::string> EventHub::subscribe() {
    auto [tx, rx] = make_channel<std::string>(kQueueLimit);
    std::lock_guard<std::mutex> l(mutex_);
    if (closed_) return std::move(rx);
    // The queue holds far more than kHeldLimit frames, so every held one fits.
    for (const Held& h : held_) (void)tx.try_send(h.frame);
    held_.clear();
    senders_.push_back(std::move(tx));
    return std::move(rx);
}

bool EventHub::deliver(const std::string& frame) {
    const std::size_t before = senders_.size();
    // try_send fails for a gone reader or a full queue: either way the stream is dropped.
    senders_.erase(std::remove_if(senders_.begin(), senders_.end(),
                                  [&](Sender<std::string>& s) { return !s.try_send(frame).ok(); }),
                   senders_.end());
    return before > 0 && !senders_.empty();
}

void EventHub::emit(std::string_view event, std::string payload_json) {
    const std::string frame = format_sse_event(event, payload_json);
    std::lock_guard<std::mutex> l(mutex_);
    (void)deliver(frame);
}

void EventHub::emit_held(std::string_view event, std::string payload_json, std::string key) {
    std::string frame = format_sse_event(event, payload_json);
    std::lock_guard<std::mutex> l(mutex_);
    if (closed_ || deliver(frame)) return;
    // The same event told again (a folder that fails at every rescan) waits once, as the newest.
    std::erase_if(held_, [&](const Held& h) { return h.frame == frame; });
    if (held_.size() == kHeldLimit) held_.pop_front();
    held_.push_back(Held{std::move(key), std::move(frame)});
}

void EventHub::forget_held(const std::function<bool(std::string_view key)>& stale) {
    std::lock_guard<std::mutex> l(mutex_);
    std::erase_if(held_, [&](const Held& h) { return stale(h.key); });
}

void EventHub::close() {
    std::lock_guard<std::mutex> l(mutex_);
    closed_ = true;
    senders_.clear();
    held_.clear();
}

std::size_t EventHub::subscriber_count() {
    std::lock_guard<std::mutex> l(mutex_);
    return senders_.size();
}

}  // namespace kestil::shell
