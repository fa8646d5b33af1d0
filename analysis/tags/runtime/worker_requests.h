// Requests to a scan-mode worker: one compact JSON line each (members in ascending byte
// order of their names), and the image batch whose raw bytes follow its header line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/tags/runtime/worker_session.h"
#include "common/result.h"

namespace kestil::tags {

inline constexpr const char* kRequestSendFailed = "python_worker_request_send_failed: ";
// The raw bytes of one image batch never exceed this.
inline constexpr std::size_t kMaxImageBatchBytes = std::size_t{64} << 20;

// The request as its line: compact, sorted members, a line feed at the end.
Result<std::string> worker_request_line(const nlohmann::json& message);

// Writes one request line without flushing it; fails with
// "python_worker_request_send_failed: " and the error text.
Status write_worker_request(WorkerSession& session, const nlohmann::json& message);
// The same, then flushed.
Status send_worker_request(WorkerSession& session, const nlohmann::json& message);

// {"lengths":[...],"type":"images_bytes"}, then the images' bytes back to back with no
// separator and no line feed, then one flush.
Status send_image_batch(WorkerSession& session, const std::vector<std::string_view>& images);

}  // namespace kestil::tags
