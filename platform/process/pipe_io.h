// Reading and writing our ends of a child's pipes. A write to a pipe whose reader has
// gone fails with EPIPE and never raises SIGPIPE in this process; a write that the
// reader does not take can be given up through a stop test.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace kestil::platform {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// A pipe whose two ends close on exec. Fails with the system's error text.
Result<Pipe> make_pipe();

// Blocks for at least one byte; 0 at the end of the stream. Interrupted reads are retried.
// Fails with the system's error text.
Result<std::size_t> read_some(int fd, std::span<char> into);

// Writes every byte. `should_stop` (when given) is asked every 100 ms while the pipe is
// full; true gives up with the text "the write was stopped". Fails with the system's
// error text ("Broken pipe (os error 32)" once the reader has gone).
Status write_all(int fd, std::string_view bytes, const std::function<bool()>& should_stop = {});

inline constexpr const char* kWriteStoppedText = "the write was stopped";

// Creates `path` anew for writing: an old file of that name is unlinked first, so a writer
// that still holds it keeps writing into the old file, never into the new one.
Result<UniqueFd> create_fresh_file(const std::string& path);

}  // namespace kestil::platform
