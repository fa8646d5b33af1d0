// The texts that commands return for the common failures of channels,
// the library store and file metadata; and the smaller copy of a large JPEG that
// the media protocol may serve instead of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/channel.h"
#include "common/path_key.h"
#include "common/poison_mutex.h"
#include "media/imaging/image_error.h"
#include "library/db.h"

namespace kestil::app {

// Drops the undelivered message and returns the shared text for it.
template <class T>
std::string closed_channel_message(SendError<T>&& unsent) {
    auto dropped = std::move(unsent.message);
    (void)dropped;
    return kClosedChannelText;
}

inline std::string library_error_to_string(const db::LibraryDbError& e) { return e.display(); }

// The key's text in the process locale, without parameters; the I/O error is discarded.
std::string translate_io_error_key(std::string_view key, const std::error_code& io_error);

// A smaller JPEG of a JPEG file's bytes (taken over and freed) for a longer side of `max`: nothing
// when the picture's longer side is below twice `max` (serve the file as it is); otherwise a copy
// decoded at the smallest DCT scale that still reaches `max`, turned upright, at quality 90. An
// unreadable picture is the decoder's error, which callers treat like nothing.
imaging::ImageResult<std::optional<std::vector<std::uint8_t>>> scaled_media_jpeg(std::uint32_t max,
                                                                                 std::vector<std::uint8_t> bytes);

}  // namespace kestil::app
