// What background threads keep of the running application: the event hub and the
// shell's windows, both shared so a thread may outlive the runtime that started it.
// Once the shell is detached, window calls and the exit request do nothing.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/events/app_event_hub.h"
#include "common/result.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

class ShellWindows {
public:
    void attach(shell::WindowControl* windows);
    void detach();
    bool attached();
    bool exists(const std::string& label);

    // Each fails with "no window shell is attached" once the shell is gone. The lock is
    // held across the call so the shell cannot be detached in the middle of it.
    Status show(const std::string& label);
    Status set_focus(const std::string& label);
    Status close(const std::string& label);
    Status exit(int code);

private:
    template <class F>
    Status with(F&& op);
    std::mutex mutex_;
    shell::WindowControl* windows_ = nullptr;
};

struct AppHandle {
    std::shared_ptr<EventHub> events = std::make_shared<EventHub>();
    std::shared_ptr<ShellWindows> windows = std::make_shared<ShellWindows>();
};

}  // namespace kestil::app
