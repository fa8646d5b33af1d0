// Whole-buffer reads and writes on a connected socket, each bounded by an optional deadline.
// Writes never raise SIGPIPE (MSG_NOSIGNAL); a peer that has gone shows as `closed`.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.h"

namespace kestil::platform {

using Deadline = std::chrono::steady_clock::time_point;

struct IoFailure {
    enum class Kind {
        closed,     // the peer closed its end (end of stream, or EPIPE/ECONNRESET)
        timed_out,  // the deadline passed before every byte had moved
        failed,     // any other system error
    };
    Kind kind = Kind::failed;
    int error = 0;  // errno of the failed call (EPIPE for an end of stream)
};

using IoStatus = Result<void, IoFailure>;

// Reads exactly `into.size()` bytes, at most `chunk` bytes per call. Bytes already waiting are
// taken even when the deadline has passed; without a deadline the read blocks until the bytes
// are there or the stream ends.
IoStatus recv_exact(int fd, std::span<char> into, std::optional<Deadline> deadline, std::size_t chunk = 4096);

// Writes every byte.
IoStatus send_all(int fd, std::string_view bytes, std::optional<Deadline> deadline);

}  // namespace kestil::platform
