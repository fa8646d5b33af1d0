// STAND-IN until the auto-tag subsystem lands: the auto-tag runtime reduced to what the
// set-up hands it and what the shutdown touches. No worker process, preparation, scan
// or search is ever started here. The auto-tag subsystem replaces this file with its
// runtime behind AutoTagRuntime (its worker process killed by process group).
#pragma once

#include <vector>

#include "app/services/auto_tag_runtime.h"
#include "common/poison_mutex.h"

namespace kestil::app {

class StandInAutoTagRuntime final : public AutoTagRuntime {
public:
    struct Control {
        bool cancel = false;
        bool shutting_down = false;
    };

    explicit StandInAutoTagRuntime(AutoTagRuntimeInputs inputs) : inputs_(std::move(inputs)) {}
    void signal_shutdown() override;
    void kill_worker_process() override {}  // no worker process is ever started here
    Result<std::vector<ServiceThread>> take_worker_threads() override;
    void wait_searches_idle() override {}  // no search is ever started here

    const AutoTagRuntimeInputs& inputs() const { return inputs_; }
    Control control() { return *control_.lock(); }

private:
    AutoTagRuntimeInputs inputs_;
    PoisonMutex<Control> control_;
    PoisonMutex<std::vector<ServiceThread>> workers_;
};

}  // namespace kestil::app
