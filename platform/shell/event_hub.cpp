// Fan-out of events to the open event streams.
#include "platform/shell/event_hub.h"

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
    if (!closed_) senders_.push_back(std::move(tx));
    return std::move(rx);
}

void EventHub::emit(std::string_view event, std::string payload_json) {
    const std::string frame = format_sse_event(event, payload_json);
    std::lock_guard<std::mutex> l(mutex_);
    // try_send fails for a gone reader or a full queue: either way the stream is dropped.
    senders_.erase(std::remove_if(senders_.begin(), senders_.end(),
                                  [&](Sender<std::string>& s) { return s.try_send(frame).has_value(); }),
                   senders_.end());
}

void EventHub::close() {
    std::lock_guard<std::mutex> l(mutex_);
    closed_ = true;
    senders_.clear();
}

std::size_t EventHub::subscriber_count() {
    std::lock_guard<std::mutex> l(mutex_);
    return senders_.size();
}

}  // namespace kestil::shell
