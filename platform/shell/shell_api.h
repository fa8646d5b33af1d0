// The contract between the webview shell (windows, loopback HTTP transport, events,
// protocols) and the application that runs inside it (dispatcher, commands, services).
// The shell knows nothing of commands; the application knows nothing of HTTP or GTK.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestil::shell {

// A request to one of the URI protocols ("/thumb/...", "/media/...", "/print/...", "/face/...").
struct ProtocolRequest {
    std::string method;                         // "GET", "HEAD", ...
    std::string path;                           // percent-decoded path after the protocol prefix
    std::string query;                          // raw query text, without "?"
    std::map<std::string, std::string> headers; // names lower-cased
};

// Produces the body in pieces; returns false at the end or on a failure (the
// connection is then closed). Used so large files are streamed, never read whole.
using BodyStream = std::function<bool(std::string& chunk)>;

struct ProtocolResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. Content-Type, Content-Range
    std::string body;                                           // used when `stream` is empty
    BodyStream stream;
    std::optional<std::uint64_t> content_length;                // required with `stream`
};

using ProtocolHandler = std::function<ProtocolResponse(const ProtocolRequest&)>;

// The reply of one command: JSON text, raw bytes (the grid), or an error text.
struct CommandReply {
    enum class Kind { Json, Bytes, Error };
    Kind kind = Kind::Json;
    std::string body;

    static CommandReply json(std::string text) { return {Kind::Json, std::move(text)}; }
    static CommandReply bytes(std::string data) { return {Kind::Bytes, std::move(data)}; }
    static CommandReply error(std::string text) { return {Kind::Error, std::move(text)}; }
};

// Called once per command the page sends, on a transport thread; it may block until
// the command has its reply. `window` is the calling window's label ("main", "splash").
// Unknown command names yield an error reply.
using CommandHandler =
    std::function<CommandReply(const std::string& window, const std::string& command, const std::string& args_json)>;

// What a start that failed tells a desktop user: the message window's title, the reason, and the
// label of the button that closes it, all in the user's language.
struct ExitMessage {
    std::string title;
    std::string text;
    std::string close_label;
};

// Window operations the application asks of the shell. In serve mode (no display)
// they are recorded instead of acted upon.
// Every method may be called from any thread; the work runs on the event-loop thread
// and the call waits for it. close() destroys the window without asking
// on_main_close_requested (that hook is for the page's and the user's close requests).
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void show(const std::string& label) { (void)try_show(label); }
    virtual void set_focus(const std::string& label) { (void)try_set_focus(label); }
    virtual void close(const std::string& label) { (void)try_close(label); }
    virtual bool is_visible(const std::string& label) = 0;
    // Ends the event loop and the process with `code` after the current callbacks.
    virtual void exit(int code) = 0;
    // The same for a start that failed, telling the user why: on the desktop the text stays in a
    // small message window until they close it (or an exit signal comes); in serve mode nothing is
    // shown (the caller has written the reason to standard error).
    virtual void exit_with_message(int code, const ExitMessage& message) {
        (void)message;
        exit(code);
    }

    // The same operations with their failure as a text ("window main not found",
    // "the event loop has ended", a window-system error), for callers that report it.
    virtual bool exists(const std::string& label) = 0;
    virtual Status try_show(const std::string& label) = 0;
    virtual Status try_set_focus(const std::string& label) = 0;
    virtual Status try_close(const std::string& label) = 0;
};

// Sends an event to every window; only "main" listens. `payload_json` is compact JSON.
// A send never fails the caller.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Like emit, but an event that no open event stream takes is kept and handed to the next
    // stream that opens, ahead of later events: a page that was not listening yet (the start-up
    // scans end before it loads) still learns of it, once. `key` names it for forget_held.
    virtual void emit_held(std::string_view event, std::string payload_json, std::string key) {
        (void)key;
        emit(event, std::move(payload_json));
    }
    // Drops the kept events whose key `stale` accepts: what they told no longer holds.
    virtual void forget_held(const std::function<bool(std::string_view key)>& stale) { (void)stale; }
};

// What the application registers with the shell before the event loop starts.
struct AppHooks {
    CommandHandler commands;
    std::map<std::string, ProtocolHandler> protocols;  // keys "thumb", "media", "print", "face"
    // Close request of "main": return true to prevent the close (the orderly shutdown runs instead).
    std::function<bool()> on_main_close_requested;
    // Exit request (window manager, SIGINT/SIGTERM in serve mode): return true to prevent it.
    std::function<bool()> on_exit_requested;
    // Runs once on the event-loop thread after the windows exist, before events are processed.
    std::function<void(WindowControl&, EventSink&)> on_setup;
    // Runs once on the event-loop thread when the run ends after on_setup, before the windows and
    // the sink handed to on_setup go away: background threads must not reach them afterwards.
    std::function<void()> on_loop_ended;
};

}  // namespace kestil::shell
