// The event bus of the shell: emit(name, json) reaches every open event stream
// (Server-Sent Events at /__events). A slow stream whose queue fills is dropped
// rather than ever blocking the emitter; the page's EventSource reconnects.
// Held events (emit_held) that no stream took wait, the newest kHeldLimit distinct ones, for
// the next stream that opens, which receives them first; then they are gone.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.h"
#include "platform/shell/shell_api.h"

namespace kestil::shell {

// "event: name\ndata: ...\n\n", one data line per line of the payload.
std::string format_sse_event(std::string_view name, std::string_view payload_json);

class EventHub final : public EventSink {
public:
    static constexpr std::size_t kQueueLimit = 4096;
    static constexpr std::size_t kHeldLimit = 100;

    // The held events, then every event emitted after this call; the receiver reports
    // disconnection once the hub is closed or the stream was dropped for falling behind.
    Receiver<std::string> subscribe();
    void emit(std::string_view event, std::string payload_json) override;
    void emit_held(std::string_view event, std::string payload_json, std::string key) override;
    void forget_held(const std::function<bool(std::string_view key)>& stale) override;
    // Ends every stream; later subscriptions end at once.
    void close();
    std::size_t subscriber_count();

private:
    struct Held {
        std::string key;
        std::string frame;
    };
    // With the mutex held: whether at least one open stream took the frame.
    bool deliver(const std::string& frame);

    std::mutex mutex_;
    std::vector<Sender<std::string>> senders_;
    std::deque<Held> held_;
    bool closed_ = false;
};

}  // namespace kestil::shell
