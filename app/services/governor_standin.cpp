// The stand-in governor loop.
#include "app/services/governor_standin.h"

#include <chrono>
#include <thread>

namespace kestil::app {

ServiceThread start_standin_governor(GovernorInputs inputs) {
    return ServiceThread([stop = inputs.stop] {
        for (;;) {
            for (int i = 0; i < 50; ++i) {
                if (stop->load()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // The real governor adapts the worker limit here.
        }
    });
}

}  // namespace kestil::app
