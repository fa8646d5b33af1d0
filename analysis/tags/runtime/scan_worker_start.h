// The first exchanges of a scan worker: its "ready" line (the pinned revision, the device and
// how many images it takes per request) and the text embeddings of every automatic concept,
// sent directly or named through the text-embedding cache file (rebuilt once when the file
// does not pass its checks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analysis/tags/label_embeddings.h"
#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "analysis/tags/runtime/worker_session.h"
#include "common/result.h"

namespace kestil::tags {

inline constexpr std::string_view kPromptLocale = "ja";
inline constexpr std::string_view kPromptVersion = "ja-photo-classification-v1";

// What the ready line says.
struct WorkerReady {
    std::optional<std::string> device;  // the reply's "device" text
    std::uint32_t batch_size = 1;       // images per request
};

// Images per request: 1 on the CPU or without the byte protocol, else the worker's number
// (0 taken as 1, at most 8).
std::uint32_t image_batch_size_for(std::string_view device, const std::optional<std::string>& protocol,
                                   std::uint64_t worker_batch);

// The ready line: "type" "ready" and the pinned revision, else the error code of the reply
// ("model_startup_check_failed" when it names none).
Result<WorkerReady> check_worker_ready(const nlohmann::json& reply);

// The "labels" request for these prompt texts (members in byte order when written).
nlohmann::json labels_request(const std::vector<std::string>& labels, const std::string& cache_path, bool rebuild);

// Asks the worker for the label embeddings and checks them. `device` is the device in effect:
// a "device" in the labels reply replaces it (and is shown in the status); "cpu" sets
// `batch_size` to 1. Fails with the session texts of the labels exchange.
Result<LabelEmbeddingSet> request_label_embeddings(AutoTagRuntimeState& state, WorkerSession& session,
                                                   std::string& device, std::uint32_t& batch_size);

}  // namespace kestil::tags
