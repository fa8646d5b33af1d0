// The package download: fetch the offered release's package with progress, verify its
// signature and signed version, and keep the verified bytes for the installation.
// It runs on a thread of its own; its effects all pass through its DownloadTask, so an
// abort silences it at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/update/update_check.h"
#include "app/update/update_settings.h"
#include "app/update/update_slots.h"

namespace kestil::app::update {

inline constexpr std::uint64_t kPackageLimit = std::uint64_t{1} << 28;  // 256 MiB
inline constexpr const char* kPackageTooLarge = "Update package exceeds the 256 MiB limit.";

using EventSender = std::function<void(std::string_view name, const std::string& payload_json)>;

struct DownloadJob {
    UpdateSettings settings;
    ReleaseDescriptor release;  // the task's own copy
    std::shared_ptr<PoisonMutex<UpdateStatus>> status;
    std::shared_ptr<PoisonMutex<std::shared_ptr<const std::string>>> package;
    std::shared_ptr<DownloadTask> task;
    EventSender emit;
    SteadyNow now;
};

// The body of the download thread: ends in phase "ready" with the package stored, in
// phase "error" with the reason, or silently when aborted. Sends "update-progress" at
// most once per progress interval and one closing "update-status".
void run_download(const DownloadJob& job);

}  // namespace kestil::app::update
