// The one way events leave the back end: a name and a compact JSON payload handed to
// the shell's sink, which broadcasts them to every window. Usable from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

// Letters, digits, "-", "/", ":" and "_" only, and not empty.
bool is_valid_event_name(std::string_view name);

class EventHub {
public:
    // The shell's sink lives as long as its event loop; detach before it goes away.
    void attach(shell::EventSink* sink);
    void detach();

    // Fails, sending nothing, for an illegal name or when no sink is attached.
    // Callers discard the result: a lost event changes nothing they do next.
    Status send(std::string_view name, std::string payload_json);
    // As send, but when no page is listening the event waits for the next one that listens
    // (shell::EventSink::emit_held); `key` names it for forget_held.
    Status send_held(std::string_view name, std::string payload_json, std::string key);
    // Drops the waiting events whose key `stale` accepts.
    void forget_held(const std::function<bool(std::string_view key)>& stale);

private:
    std::mutex mutex_;
    shell::EventSink* sink_ = nullptr;
};

}  // namespace kestil::app
