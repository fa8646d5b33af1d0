// What a window system offers the shell. Every method runs on the event-loop thread.
// The desktop form drives GTK windows; the serve form keeps virtual windows.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace kestil::shell {

using FolderAnswer = Result<std::optional<std::string>>;  // a path, nullopt when cancelled
using ScriptAnswer = Result<std::string>;                 // the script's value as JSON text

class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    // Told when a window asks to close (true lets it close) and when one is gone.
    struct Observer {
        std::function<bool(const std::string& label)> close_requested;
        std::function<void(const std::string& label)> destroyed;
    };
    virtual void set_observer(Observer observer) = 0;

    virtual bool exists(const std::string& label) = 0;
    virtual Status show(const std::string& label) = 0;
    virtual Status focus(const std::string& label) = 0;
    virtual bool is_visible(const std::string& label) = 0;
    // Destroys the window without asking the close hook.
    virtual Status close(const std::string& label) = 0;
    virtual Status minimize(const std::string& label) = 0;
    virtual Status toggle_maximize(const std::string& label) = 0;
    virtual Result<bool> is_maximized(const std::string& label) = 0;
    virtual Status start_dragging(const std::string& label) = 0;
    // Shows a folder chooser over `label` and calls `done` once, on the loop thread.
    virtual void pick_folder(const std::string& label, const std::string& title, std::function<void(FolderAnswer)> done) = 0;
    // `url` is already inside the opener scope.
    virtual Status open_url(const std::string& url) = 0;
    // Test mode only: runs a script in the page of `label` and calls `done` once, on the loop
    // thread, with its value as JSON. A window system without pages refuses.
    virtual void evaluate_script(const std::string& label, const std::string& script, std::function<void(ScriptAnswer)> done) {
        (void)label;
        (void)script;
        done(err("this window system runs no page scripts"));
    }
};

}  // namespace kestil::shell
