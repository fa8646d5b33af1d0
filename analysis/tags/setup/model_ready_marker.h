// The model-ready marker (.auto-tags-model-ready in the auto-tags folder): the environment
// stamp it was made for, then the settings the model set-up accepted, one per line:
// device, dtype, image_batch_size, batch_protocol. Written whole by the model set-up only;
// read by every scan or search worker start (its device setting) and by the start-up
// readiness check (which wants it to begin with the environment marker).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analysis/tags/runtime/auto_tag_layout.h"
#include "analysis/tags/runtime/worker_device.h"
#include "common/result.h"

namespace kestil::tags {

inline constexpr const char* kSmokeTestInvalid = "auto-tag-error:smoke_test_invalid";

// The settings of a "prepared" report, each member that is missing or of the wrong kind
// replaced by its default (device "cpu", dtype "float32", image_batch_size 1,
// batch_protocol "single-image-v1").
struct PreparedSettings {
    std::string device;
    std::string dtype;
    std::uint64_t image_batch_size = 1;
    std::string batch_protocol;

    bool operator==(const PreparedSettings&) const = default;
};

// The worker's last line, after it exited with 0. A string "message" fails with its error
// code; a report that is not "prepared" with the pinned revision and 768-wide images, or
// whose settings the flavour does not accept ("cuda": cuda, bf16, images-bytes-v1, 1 to 8
// images; "cpu": cpu, 1 image), fails with "auto-tag-error:smoke_test_invalid".
Result<PreparedSettings> check_prepared_report(const nlohmann::json& last, std::string_view flavour);

std::string model_ready_marker_text(std::string_view stamp, const PreparedSettings& settings);

}  // namespace kestil::tags
