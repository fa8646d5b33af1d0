// Frames of the helper channel: a 4-byte little-endian body length N (1 ≤ N ≤ 32 MiB) and then
// N bytes of one JSON message (helper_messages.h). Exchanges alternate strictly: one request,
// then its one response; stop is never answered. Each end uses its own pair of operations: the
// application writes requests and reads responses within a deadline; the helper reads requests
// with plain blocking reads and writes responses.
//
// Errors are single texts, translated in the process locale at the moment of the failure, except
// the decoding texts and the system's I/O texts, which stay as they are.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/result.h"
#include "indexer/fast_index/helper_messages.h"

namespace kestil::fast_index {

inline constexpr std::uint32_t kMaxFrameBody = 33'554'432;
inline constexpr std::chrono::milliseconds kResponseDeadline{60'000};

// Application end. The whole response frame must arrive within `limit` (bytes already waiting
// are read even when it has just passed): `fastIndex.helperResponseTimeout` otherwise, and
// `fastIndex.pipeClosed` when the helper's end closes.
Status write_request_frame(int socket, const Request& request, std::chrono::milliseconds limit = kResponseDeadline);
Result<Response> read_response_frame(int socket, std::chrono::milliseconds limit = kResponseDeadline);

// Helper end: blocking, no deadline.
Result<Request> read_request_frame(int socket);
Status write_response_frame(int socket, const Response& response);

// The frame of an already encoded body (length prefix and body), for tests of the limits.
std::string frame_bytes(std::string_view body);

}  // namespace kestil::fast_index
