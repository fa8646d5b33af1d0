// The event bus of the shell: emit(name, json) reaches every open event stream
// (Server-Sent Events at /__events). A slow stream whose queue fills is dropped
// rather than ever blocking the emitter; the page's EventSource reconnects.
#pragma once

#include <cstddef>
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

    // Events emitted after this call; the receiver reports disconnection once the
    // hub is closed or the stream was dropped for falling behind.
    Receiver<std::string> subscribe();
    void emit(std::string_view event, std::string payload_json) override;
    // Ends every stream; later subscriptions end at once.
    void close();
    std::size_t subscriber_count();

private:
    std::mutex mutex_;
    std::vector<Sender<std::string>> senders_;
    bool closed_ = false;
};

}  // namespace kestil::shell
