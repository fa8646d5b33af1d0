// The shell's window controller: runs every window operation on the event-loop thread
// (waiting for the result when called from another thread), records each call, turns
// close and exit requests into the application's hooks, and answers the folder picker
// from the queue a test filled.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/call_record.h"
#include "platform/shell/event_loop.h"
#include "platform/shell/shell_api.h"
#include "platform/shell/window_backend.h"

namespace kestil::shell {

class ShellWindows final : public WindowControl {
public:
    struct Mode {
        bool test_mode = false;
        bool serve_mode = false;
    };
    ShellWindows(EventLoop& loop, WindowBackend& backend, const AppHooks& hooks, CallRecord& record, Mode mode);
    ~ShellWindows() override;

    // WindowControl, for the application.
    void show(const std::string& label) override { (void)try_show(label); }
    void set_focus(const std::string& label) override { (void)try_set_focus(label); }
    void close(const std::string& label) override { (void)try_close(label); }
    bool is_visible(const std::string& label) override;
    void exit(int code) override;
    void exit_with_message(int code, const ExitMessage& message) override;
    bool exists(const std::string& label) override;
    Status try_show(const std::string& label) override;
    Status try_set_focus(const std::string& label) override;
    Status try_close(const std::string& label) override;

    // The page's operations on its own window `label` (permission already checked).
    Status minimize(const std::string& label);
    Status toggle_maximize(const std::string& label);
    Result<bool> is_maximized(const std::string& label);
    Status start_dragging(const std::string& label);
    // A close request: the hook may prevent it; then the window stays and this still succeeds.
    Status request_close(const std::string& label);
    FolderAnswer pick_folder(const std::string& label, const std::string& title);
    // Test mode only: the value of a script run in the page of `label`, as JSON.
    ScriptAnswer evaluate_script(const std::string& label, const std::string& script);
    Status open_url(const std::string& label, const std::string& url);
    // Serving a browser tab: no desktop to hand a URL to; the tab opens it itself.
    bool serving_browser() const { return mode_.serve_mode; }

    // An exit request (signal, last window gone): the hook may prevent it, else the loop ends with `code`.
    void request_exit(int code);

    // Ends every wait for the loop (the loop has stopped); later calls fail at once.
    void shutdown();

    // What exit_with_message left for the desktop to show once the loop has ended.
    std::optional<ExitMessage> exit_message();

    // Completion of a cross-thread call; public so the helpers in the .cpp can name it.
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void cancel() = 0;
    };

private:
    template <class T>
    T on_loop(std::function<T()> work, T if_gone);
    void track(const std::shared_ptr<Waiter>& w);

    bool close_requested(const std::string& label);
    void destroyed(const std::string& label);
    void exit_requested_on_loop(int code);

    EventLoop& loop_;
    WindowBackend& backend_;
    const AppHooks& hooks_;
    CallRecord& record_;
    Mode mode_;

    std::mutex mutex_;
    std::vector<std::weak_ptr<Waiter>> waiters_;
    bool shut_down_ = false;
    std::optional<ExitMessage> exit_message_;
};

}  // namespace kestil::shell
