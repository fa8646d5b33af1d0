// The auto-tag runtime holder.
#include "analysis/tags/runtime/auto_tag_runtime.h"

#include "analysis/tags/runtime/worker_slot.h"

namespace kestil::tags {

namespace {

// Marks the thread ended however its body leaves.
struct EndMark {
    // Shared with the record's entry, because the thread may outlive the holder and still has to
    // set the flag.
    std::shared_ptr<std::atomic<bool>> ended;
    ~EndMark() { ended->store(true); }
};

}  // namespace

AutoTagRuntime::AutoTagRuntime(AutoTagRuntimeInit init)
    : state_(std::make_shared<AutoTagRuntimeState>(std::move(init))) {}

AutoTagRuntime::~AutoTagRuntime() {
    // The flags go up before the kill, so work that tests them under worker_state_lock is refused
    // by the time the running process is ended.
    signal_auto_tag_shutdown(*state_);
    end_current_process_in_place(*state_);
}

AutoTagStatus AutoTagRuntime::status() {
    auto status = state_->status.lock();
    if (status.poisoned()) {
        // The lock is given up first; the fallback is built without the shared record.
        status.release();
        return unavailable_auto_tag_status();
    }
    return *status;
}

void AutoTagRuntime::start_thread(std::function<void()> body) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The thread starts before the list is locked, so an unusable list cannot keep the work from
    // running.
    ServiceThread thread([ended, body = std::move(body)] {
        EndMark mark{ended};
        body();
    });
    auto list = threads_.lock();
    if (list.poisoned()) return;  // runs on, joined by nobody
    // Pruning at each start keeps the list from growing with finished threads during a long
    // session.
    std::erase_if(*list, [](const Tracked& t) { return t.ended->load(); });
    list->push_back(Tracked{std::move(thread), std::move(ended)});
}

void AutoTagRuntime::signal_shutdown() { signal_auto_tag_shutdown(*state_); }

void AutoTagRuntime::end_worker_in_place() { end_current_process_in_place(*state_); }

Result<std::vector<ServiceThread>> AutoTagRuntime::take_threads() {
    auto list = threads_.lock();
    if (list.poisoned()) return err(kPoisonedLockText);
    std::vector<ServiceThread> out;
    out.reserve(list->size());
    for (auto& t : *list) out.push_back(std::move(t.thread));
    // The handles were moved out, so the emptied entries must go; a second call then returns an
    // empty list.
    list->clear();
    return out;
}

void AutoTagRuntime::wait_work_idle() { wait_auto_tag_work_idle(*state_); }

std::size_t AutoTagRuntime::recorded_threads() {
    auto list = threads_.lock();
    return list->size();
}

}  // namespace kestil::tags
