// Window operations marshalled onto the event-loop thread.
#include "platform/shell/shell_windows.h"

#include <algorithm>
#include <condition_variable>

#include "platform/shell/app_context.h"
#include "platform/shell/permissions.h"

namespace kestil::shell {

namespace {

// Carries window calls from other threads to the event-loop thread and brings the answers back.
// Such a call makes a Slot, posts a task that holds a Completer, and blocks in wait(). The slot is
// filled by whichever comes first: the result, the Completer's destructor when the task is
// dropped, or shutdown(). On the loop thread itself a call runs directly or is refused, as waiting
// there would block the thread that must answer. Close and exit requests pass through the
// application's hooks, which can prevent them. mutex_ guards the waiter list, the shut-down flag
// and the exit message.
constexpr const char* kLoopGone = "the event loop has ended";

// One value handed from the loop thread to a waiting thread. If the task that would
// complete it is dropped (the loop ended), the waiter gets `if_gone` instead.
template <class T>
class Slot final : public ShellWindows::Waiter {
public:
    explicit Slot(T if_gone) : if_gone_(std::move(if_gone)) {}
    // The first value wins and later ones are ignored, so a cancel that arrives after the real
    // result does no harm.
    void complete(T value) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (value_) return;
            value_.emplace(std::move(value));
        }
        cv_.notify_all();
    }
    void cancel() override { complete(if_gone_); }
    T wait() {
        std::unique_lock<std::mutex> l(mutex_);
        // The predicate also covers a value that was set before the wait began, when the
        // notification has already passed.
        cv_.wait(l, [&] { return value_.has_value(); });
        return *value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<T> value_;
    T if_gone_;
};

// Held by a queued task; completes the slot with its fallback when destroyed unused.
template <class T>
struct Completer {
    std::shared_ptr<Slot<T>> slot;
    explicit Completer(std::shared_ptr<Slot<T>> s) : slot(std::move(s)) {}
    // A copy would cancel the slot as soon as it was destroyed, while the task is still queued.
    // Holders share one Completer through a shared_ptr instead.
    Completer(const Completer&) = delete;
    ~Completer() {
        if (slot) slot->cancel();
    }
};

}  // namespace

ShellWindows::ShellWindows(EventLoop& loop, WindowBackend& backend, const AppHooks& hooks, CallRecord& record, Mode mode)
    : loop_(loop), backend_(backend), hooks_(hooks), record_(record), mode_(mode) {
    backend_.set_observer({[this](const std::string& l) { return close_requested(l); },
                           [this](const std::string& l) { destroyed(l); }});
}

ShellWindows::~ShellWindows() {
    shutdown();
    // The observer's callbacks capture `this`, and the backend outlives this object.
    backend_.set_observer({});
}

// Keeps weak pointers, so a finished call's slot is freed at once; the dead entries are swept out
// on the next call.
void ShellWindows::track(const std::shared_ptr<Waiter>& w) {
    std::lock_guard<std::mutex> l(mutex_);
    waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(), [](const auto& p) { return p.expired(); }),
                   waiters_.end());
    waiters_.push_back(w);
}

template <class T>
T ShellWindows::on_loop(std::function<T()> work, T if_gone) {
    if (loop_.on_loop_thread()) return work();
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (shut_down_) return if_gone;
    }
    auto slot = std::make_shared<Slot<T>>(if_gone);
    track(slot);
    auto completer = std::make_shared<Completer<T>>(slot);
    bool queued = loop_.post([completer, work = std::move(work)] { completer->slot->complete(work()); });
    // If this reference stayed, dropping the task would not destroy the Completer, and wait()
    // below could block for good.
    completer.reset();  // the queued task now holds the only completer
    if (!queued) return if_gone;
    return slot->wait();
}

// Later calls from other threads return their fallback without posting. The list is swapped out so
// that the slots are cancelled without holding mutex_; a repeated call finds it empty.
void ShellWindows::shutdown() {
    std::vector<std::weak_ptr<Waiter>> pending;
    {
        std::lock_guard<std::mutex> l(mutex_);
        shut_down_ = true;
        pending.swap(waiters_);
    }
    for (auto& w : pending) {
        if (auto s = w.lock()) s->cancel();
    }
}

bool ShellWindows::exists(const std::string& label) {
    // The label is captured by value because shutdown() can release the caller while the task is
    // still queued; a reference would then dangle.
    return on_loop<bool>([this, label] { return backend_.exists(label); }, false);
}

bool ShellWindows::is_visible(const std::string& label) {
    return on_loop<bool>([this, label] { return backend_.is_visible(label); }, false);
}

Status ShellWindows::try_show(const std::string& label) {
    // Recorded before the work is posted, so the record also holds calls that fail.
    record_.record(label, "show");
    return on_loop<Status>([this, label] { return backend_.show(label); }, err(kLoopGone));
}

Status ShellWindows::try_set_focus(const std::string& label) {
    record_.record(label, "set_focus");
    return on_loop<Status>([this, label] { return backend_.focus(label); }, err(kLoopGone));
}

Status ShellWindows::try_close(const std::string& label) {
    record_.record(label, "close");
    return on_loop<Status>([this, label] { return backend_.close(label); }, err(kLoopGone));
}

// Quits without asking on_exit_requested; request_exit is the way that asks.
void ShellWindows::exit(int code) {
    record_.record("", "exit", std::to_string(code));
    loop_.quit(code);
}

void ShellWindows::exit_with_message(int code, const ExitMessage& message) {
    if (!mode_.serve_mode) {
        std::lock_guard<std::mutex> l(mutex_);
        // The first message is kept if several failures report one. It is stored before exit() so
        // that run_shell finds it once the loop returns.
        if (!exit_message_) exit_message_ = message;
    }
    exit(code);
}

std::optional<ExitMessage> ShellWindows::exit_message() {
    std::lock_guard<std::mutex> l(mutex_);
    return exit_message_;
}

Status ShellWindows::minimize(const std::string& label) {
    record_.record(label, "minimize");
    return on_loop<Status>([this, label] { return backend_.minimize(label); }, err(kLoopGone));
}

Status ShellWindows::toggle_maximize(const std::string& label) {
    record_.record(label, "toggle_maximize");
    return on_loop<Status>([this, label] { return backend_.toggle_maximize(label); }, err(kLoopGone));
}

Result<bool> ShellWindows::is_maximized(const std::string& label) {
    record_.record(label, "is_maximized");
    return on_loop<Result<bool>>([this, label] { return backend_.is_maximized(label); }, err(kLoopGone));
}

Status ShellWindows::start_dragging(const std::string& label) {
    record_.record(label, "start_dragging");
    return on_loop<Status>([this, label] { return backend_.start_dragging(label); }, err(kLoopGone));
}

// Unlike try_close, this asks the application first. A close that the hook prevents counts as
// success, not as an error.
Status ShellWindows::request_close(const std::string& label) {
    record_.record(label, "close_requested");
    return on_loop<Status>(
        [this, label]() -> Status {
            // Checked before close_requested so that the hook does not run for a window that is
            // not there.
            if (!backend_.exists(label)) return err("window " + label + " not found");
            if (!close_requested(label)) return {};
            return backend_.close(label);
        },
        err(kLoopGone));
}

// Does not use on_loop, because the answer arrives in a callback, possibly after the posted task
// has returned.
FolderAnswer ShellWindows::pick_folder(const std::string& label, const std::string& title) {
    record_.record(label, "pick_folder", title);
    if (mode_.test_mode) {
        if (auto queued = record_.next_folder_answer()) return *queued;
        // A test that queued nothing gets a cancelled picker instead of a dialog nobody answers.
        if (mode_.serve_mode) return std::optional<std::string>();
    }
    if (loop_.on_loop_thread()) return err("the folder picker cannot wait on the event-loop thread");
    FolderAnswer gone = err(kLoopGone);
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (shut_down_) return gone;
    }
    auto slot = std::make_shared<Slot<FolderAnswer>>(gone);
    track(slot);
    auto completer = std::make_shared<Completer<FolderAnswer>>(slot);
    bool queued = loop_.post([this, label, title, completer] {
        // The callback shares the completer, which keeps the slot open after the task ends. If the
        // backend drops the callback unused, the caller gets `gone` instead of waiting on.
        backend_.pick_folder(label, title, [completer](FolderAnswer a) { completer->slot->complete(std::move(a)); });
    });
    completer.reset();
    if (!queued) return gone;
    return slot->wait();
}

ScriptAnswer ShellWindows::evaluate_script(const std::string& label, const std::string& script) {
    if (!mode_.test_mode) return err("page scripts are run in test mode only");
    if (loop_.on_loop_thread()) return err("a page script cannot wait on the event-loop thread");
    ScriptAnswer gone = err(kLoopGone);
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (shut_down_) return gone;
    }
    auto slot = std::make_shared<Slot<ScriptAnswer>>(gone);
    track(slot);
    auto completer = std::make_shared<Completer<ScriptAnswer>>(slot);
    bool queued = loop_.post([this, label, script, completer] {
        // Same ownership as in pick_folder: whoever holds the callback last decides between an
        // answer and the fallback.
        backend_.evaluate_script(label, script, [completer](ScriptAnswer a) { completer->slot->complete(std::move(a)); });
    });
    completer.reset();
    if (!queued) return gone;
    return slot->wait();
}

Status ShellWindows::open_url(const std::string& label, const std::string& url) {
    record_.record(label, "open_url", url);
    // Checked on the calling thread, before anything is posted; a refused URL has already been
    // recorded.
    if (!opener_url_allowed(url)) return err("URL not allowed by the opener scope: " + url);
    return on_loop<Status>([this, url] { return backend_.open_url(url); }, err(kLoopGone));
}

// Returns true when the close may go ahead, the opposite sense of the hook, where true prevents
// it. Windows other than "main" may always close.
bool ShellWindows::close_requested(const std::string& label) {
    if (label != kMainWindow || !hooks_.on_main_close_requested) return true;
    return !hooks_.on_main_close_requested();
}

void ShellWindows::destroyed(const std::string& label) {
    record_.record(label, "destroyed");
    // Losing "main" asks for an exit with code 0; losing "splash" is only recorded. The hook can
    // still prevent this exit, and the loop then runs on without a main window.
    if (label == kMainWindow) exit_requested_on_loop(0);
}

void ShellWindows::request_exit(int code) {
    record_.record("", "exit_requested", std::to_string(code));
    if (loop_.on_loop_thread()) {
        exit_requested_on_loop(code);
        return;
    }
    // Posted without waiting, so the caller never blocks on the application's hook.
    loop_.post([this, code] { exit_requested_on_loop(code); });
}

// Must run on the loop thread, as request_exit ensures. Without a hook, nothing prevents the exit.
void ShellWindows::exit_requested_on_loop(int code) {
    bool prevented = hooks_.on_exit_requested ? hooks_.on_exit_requested() : false;
    if (!prevented) loop_.quit(code);
}

}  // namespace kestil::shell
