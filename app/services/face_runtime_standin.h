// STAND-IN until the faces subsystem lands: the face runtime reduced to the flags and
// the worker list that the shutdown touches. No face run is ever started here. The
// faces subsystem replaces this file with its runtime behind FaceRuntime.
#pragma once

#include <vector>

#include "app/core/face_runtime.h"
#include "common/poison_mutex.h"

namespace kestil::app {

class StandInFaceRuntime final : public FaceRuntime {
public:
    struct Flags {
        bool stop_requested = false;
        bool stop_after_photo = false;
        bool shutting_down = false;
    };

    explicit StandInFaceRuntime(FaceRuntimeInputs inputs) : inputs_(std::move(inputs)) {}
    void request_stop() override;
    Result<std::vector<ServiceThread>> take_worker_threads() override;

    const FaceRuntimeInputs& inputs() const { return inputs_; }
    Flags flags() { return *state_.lock(); }

private:
    FaceRuntimeInputs inputs_;
    PoisonMutex<Flags> state_;
    PoisonMutex<std::vector<ServiceThread>> workers_;
};

}  // namespace kestil::app
