// Where an update stands, as the page sees it: the reply of update_status and
// check_update and the payload of "update-status".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestil::app::update {

enum class UpdatePhase { Idle, Checking, Available, Downloading, Ready, Error };

// "idle", "checking", "available", "downloading", "ready", "error".
std::string_view phase_name(UpdatePhase phase);

struct UpdateStatus {
    UpdatePhase phase = UpdatePhase::Idle;
    std::string current_version;  // never changes while the process runs
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::string> error;

    bool operator==(const UpdateStatus&) const = default;
};

UpdateStatus initial_update_status(std::string current_version);

// {"phase":…,"currentVersion":…,"version":…,"notes":…,"downloadedBytes":…,"totalBytes":…,"error":…}
std::string write_update_status(const UpdateStatus& status);

// The "update-progress" payload: [received,total] or [received,null].
std::string update_progress_json(std::uint64_t received, std::optional<std::uint64_t> total);

}  // namespace kestil::app::update
