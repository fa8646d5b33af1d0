// The desktop form of the shell: a main loop and the windows with their pages. Its one form is
// gtk/gtk_desktop.cpp (the GTK main loop and the WebKitGTK windows), the only place that includes
// GTK or WebKit headers; this header shows neither.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/shell/event_loop.h"
#include "platform/shell/shell_api.h"
#include "platform/shell/window_backend.h"

namespace kestil::shell {

struct DesktopPages {
    std::string origin;                          // "http://127.0.0.1:PORT"
    std::map<std::string, std::string> urls;     // window label -> first URL (with its token)
    std::string storage_dir;                     // persistent web storage of "main"
};

class Desktop {
public:
    // Fails when no display can be opened.
    static Result<std::unique_ptr<Desktop>> open();
    virtual ~Desktop() = default;

    virtual EventLoop& loop() = 0;
    virtual WindowBackend& windows() = 0;
    // Creates the windows of the window records, in order, loading their pages. Main thread.
    virtual Status create_windows(const DesktopPages& pages) = 0;
    // After the loop has ended: hides the windows and shows the message in a small window of its
    // own; returns once the user closed it or SIGINT or SIGTERM came. Main thread.
    virtual void show_message(const ExitMessage& message) = 0;
};

}  // namespace kestil::shell
