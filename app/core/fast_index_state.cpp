// Registering fast-index helper sessions and marking the shutdown.
#include "app/core/fast_index_state.h"

#include "common/i18n.h"

namespace kestil::app {

Status register_fast_index_session(FastIndexState& state, std::unique_ptr<FastIndexSession> session) {
    auto life = state.lifecycle.lock();
    if (life.poisoned()) {
        life.release();
        session.reset();
        return err(kFastIndexLifecyclePoisoned);
    }
    if (life->shutting_down) {
        if (session && session->helper_live()) session->kill_helper();
        session.reset();
        return err(kAppShuttingDown);
    }
    state.generation.fetch_add(1);
    {
        // Each session learns afresh which roots are small enough to walk.
        auto small = state.memory.small_roots.lock();
        if (small.poisoned()) {
            small.release();
            life.release();
            session.reset();
            return err(i18n::tr("app.fast_index_status_unavailable"));
        }
        small->clear();
    }
    auto shared = std::make_shared<PoisonMutex<std::unique_ptr<FastIndexSession>>>(std::move(session));
    {
        auto slot = state.session.lock();
        if (slot.poisoned()) {
            slot.release();
            shared.reset();
            return err(i18n::tr("app.fast_index_status_unavailable"));
        }
        // The previous session closes here unless another holder still uses it.
        *slot = std::move(shared);
    }
    life->enabled = true;
    state.enabled.store(true);
    return {};
}

void mark_fast_index_shutting_down(FastIndexState& state) {
    auto life = state.lifecycle.lock();
    life->shutting_down = true;
    life->enabled = false;
    state.enabled.store(false);
    state.generation.fetch_add(1);
}

}  // namespace kestil::app
