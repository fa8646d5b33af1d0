// The shared shell handle.
#include "app/core/app_handle.h"

namespace kestil::app {

// Guards the one pointer to the shell's windows with a mutex, so calls from several threads and
// the detach take turns. The window operations go through with, which turns a missing shell into
// an error.
void ShellWindows::attach(shell::WindowControl* windows) {
    std::lock_guard lock(mutex_);
    windows_ = windows;
}

void ShellWindows::detach() { attach(nullptr); }

bool ShellWindows::attached() {
    std::lock_guard lock(mutex_);
    return windows_ != nullptr;
}

template <class F>
Status ShellWindows::with(F&& op) {
    // The mutex is not recursive: an operation that called back into this object on the same
    // thread would deadlock.
    std::lock_guard lock(mutex_);
    if (!windows_) return err("no window shell is attached");
    return op(*windows_);
}

bool ShellWindows::exists(const std::string& label) {
    std::lock_guard lock(mutex_);
    // Without a shell the answer is false, not an error.
    return windows_ && windows_->exists(label);
}

Status ShellWindows::show(const std::string& label) {
    return with([&](shell::WindowControl& w) { return w.try_show(label); });
}
Status ShellWindows::set_focus(const std::string& label) {
    return with([&](shell::WindowControl& w) { return w.try_set_focus(label); });
}
Status ShellWindows::close(const std::string& label) {
    return with([&](shell::WindowControl& w) { return w.try_close(label); });
}
Status ShellWindows::exit(int code) {
    return with([&](shell::WindowControl& w) {
        w.exit(code);
        return Status{};
    });
}

}  // namespace kestil::app
