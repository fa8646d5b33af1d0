// The updater's shared state: four slots, each behind its own lock, shared with the
// download's thread. No code holds two of these locks at once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/update/download_task.h"
#include "app/update/release_manifest.h"
#include "app/update/update_status.h"
#include "common/poison_mutex.h"

namespace kestil::app::update {

struct UpdateSlots {
    explicit UpdateSlots(const std::string& current_version)
        : status(std::make_shared<PoisonMutex<UpdateStatus>>(initial_update_status(current_version))) {}

    // The status the page sees.
    std::shared_ptr<PoisonMutex<UpdateStatus>> status;
    // The release the last successful check offered.
    std::shared_ptr<PoisonMutex<std::optional<ReleaseDescriptor>>> descriptor =
        std::make_shared<PoisonMutex<std::optional<ReleaseDescriptor>>>();
    // The complete, verified package (null: none); shared so that readers need no copy.
    std::shared_ptr<PoisonMutex<std::shared_ptr<const std::string>>> package =
        std::make_shared<PoisonMutex<std::shared_ptr<const std::string>>>();
    // The latest download, kept until cancelled or replaced (it may have ended).
    std::shared_ptr<PoisonMutex<std::shared_ptr<DownloadTask>>> download_task =
        std::make_shared<PoisonMutex<std::shared_ptr<DownloadTask>>>();
};

}  // namespace kestil::app::update
