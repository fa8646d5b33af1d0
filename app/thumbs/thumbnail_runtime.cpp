// The installed thumbnail runtime.
#include "app/thumbs/thumbnail_runtime.h"

#include <mutex>

namespace kestil::app {
namespace {

std::mutex& slot_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ThumbnailRuntime>& slot() {
    static std::shared_ptr<ThumbnailRuntime> runtime;
    return runtime;
}

}  // namespace

void install_thumbnail_runtime(std::shared_ptr<ThumbnailRuntime> runtime) {
    std::lock_guard lock(slot_mutex());
    slot() = std::move(runtime);
}

std::shared_ptr<ThumbnailRuntime> thumbnail_runtime() {
    std::lock_guard lock(slot_mutex());
    return slot();
}

}  // namespace kestil::app
