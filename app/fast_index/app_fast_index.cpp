// The scanner's view of the fast index, the fast path and the warm-up threads.
#include "app/fast_index/app_fast_index.h"

#include "app/fast_index/fast_index_control.h"
#include "common/diagnostic_line.h"
#include "common/i18n.h"
#include "indexer/fast_index/fast_index.h"
#include "indexer/roots/roots_entry.h"

namespace kestil::app {

namespace {

// Lets the scanner use the fast index through a FastIndexState shared with the code that switches
// it on and off. A root can be enumerated at once when the helper session is free, or by a warm-up
// thread that records the outcome for its volume. Session, outcomes, thread list and message have
// separate locks. A generation number identifies an enabled period; work begun in an earlier one
// is dropped by comparing the number again after waiting.
bool still_current(FastIndexState& state, std::uint64_t generation) {
    return state.enabled.load() && state.generation.load() == generation;
}

std::function<void(const std::string&)> or_stderr(std::function<void(const std::string&)> line) {
    if (line) return line;
    return [](const std::string& text) { diagnostic_line(text); };
}

}  // namespace

AppFastIndex::AppFastIndex(std::shared_ptr<FastIndexState> state, std::function<void(const std::string&)> line)
    : state_(std::move(state)), line_(or_stderr(std::move(line))) {}

std::optional<std::string> AppFastIndex::root_key(const std::string& root) {
    auto canonical = roots::canonical_path(root);
    if (!canonical) return std::nullopt;
    return std::move(canonical).value();
}

bool AppFastIndex::is_indexable_volume(const std::string& root) { return fast_index::is_ntfs_volume(root); }

std::optional<std::string> AppFastIndex::volume_key(const std::string& root) {
    auto checked = fast_index::validate_fast_index_root(root);
    if (!checked) return std::nullopt;
    return checked->volume_id;
}

scan::FastIndexAccess::FastPathResult AppFastIndex::enumerate_if_free(const std::string& root, const std::string& volume,
                                                                     std::uint64_t generation) {
    using Kind = FastPathResult::Kind;
    // The shared pointer is copied and the slot lock released before the enumeration, so a disable
    // can empty the slot while this call still holds a live session object.
    SharedFastIndexSession session;
    {
        auto slot = state_->session.lock();
        if (slot.poisoned()) return {Kind::SlotUnavailable, scan::CandidateList{}};
        session = *slot;
    }
    if (!session) return {Kind::NoSession, scan::CandidateList{}};
    // A warm-up may hold the session for a whole enumeration, so the scanner is told Busy instead
    // of waiting. A poisoned lock or an empty holder is reported as Busy too.
    auto held = session->try_lock();
    if (!held || held->poisoned() || !**held) return {Kind::Busy, scan::CandidateList{}};
    if (!still_current(*state_, generation)) return {Kind::Changed, scan::CandidateList{}};
    auto found = (**held)->enumerate(root);
    // Runs before found is moved into the return value, because the error text is read from it.
    set_fast_index_status_message(*state_, volume, generation,
                                  found ? std::nullopt : std::optional<std::string>(found.error()));
    return {Kind::Enumerated, std::move(found)};
}

void AppFastIndex::start_warmup(const std::string& root, const std::string& volume, std::uint64_t generation,
                                const std::function<bool()>& claim) {
    // Held to the end of the method. disable_fast_index clears enabled under this same lock, so a
    // warm-up is either listed before the disable collects the threads to join, or not started at
    // all.
    auto life = state_->lifecycle.lock();
    if (life.poisoned() || life->shutting_down || !still_current(*state_, generation)) return;
    // Asked after the period check, so that nothing is claimed for a period that has ended. Once
    // the claim is granted an outcome is due, which is why an unusable session is recorded as a
    // failure below.
    if (!claim()) return;
    SharedFastIndexSession session;
    bool usable = true;
    {
        auto slot = state_->session.lock();
        if (slot.poisoned()) usable = false;
        else session = *slot;
    }
    if (!usable || !session) {
        set_fast_index_status_message(*state_, volume, generation, i18n::tr("app.fast_index_status_unavailable"));
        return;
    }
    // The thread captures copies of the shared pointers and the line function, not this, so it
    // does not depend on the AppFastIndex staying alive.
    ServiceThread thread([root, volume, state = state_, session, generation, line = line_] {
        fast_index_warmup(root, volume, state, session, generation, line);
    });
    auto list = state_->warmup_threads.lock();
    if (list.poisoned()) return;  // the warm-up runs unlisted
    list->push_back(std::move(thread));
}

void AppFastIndex::set_status_message(std::optional<std::string> message) {
    auto slot = state_->message.lock();
    if (slot.poisoned()) return;
    *slot = std::move(message);
}

scan::FastIndexSnapshot AppFastIndex::snapshot() {
    const FastIndexStatus s = fast_index_status_snapshot(*state_);
    return scan::FastIndexSnapshot{s.available, s.enabled, s.enabling, s.message};
}

void fast_index_warmup(const std::string& root, const std::string& volume, const std::shared_ptr<FastIndexState>& state,
                       const SharedFastIndexSession& session, std::uint64_t generation,
                       const std::function<void(const std::string&)>& line) {
    if (!still_current(*state, generation)) return;
    std::optional<Result<scan::CandidateList>> result;  // none: the session could not be used
    {
        auto held = session->lock();
        // The wait for the session lock can be long, so the period is checked again before the
        // helper is asked to do work nobody needs.
        if (!held.poisoned() && *held && still_current(*state, generation)) result = (*held)->enumerate(root);
    }
    if (result && !*result) line("[fast-index] warmup " + root + ": " + result->error());
    if (!still_current(*state, generation)) return;
    {
        auto outcomes = state->memory.volume_warmup.lock();
        if (!outcomes.poisoned()) {
            auto it = outcomes->find(volume);
            // The outcome is written only over this warm-up's own Warming entry. If the fast path
            // has meanwhile recorded the volume as ready or failed, that newer record stands. The
            // block ends before set_fast_index_status_message, which takes the same outcomes lock.
            if (it == outcomes->end() || it->second.state != scan::WarmupState::Warming ||
                it->second.generation != generation)
                return;
        }
    }
    std::optional<std::string> error;
    if (!result) error = i18n::tr("app.fast_index_status_unavailable");
    else if (!*result) error = result->error();
    set_fast_index_status_message(*state, volume, generation, error);
}

}  // namespace kestil::app
