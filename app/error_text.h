// The texts that commands return for the common failures of locks, channels,
// the library store and file metadata.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/channel.h"
#include "common/path_key.h"
#include "common/poison_mutex.h"
#include "library/db.h"

namespace kestil::app {

// Gives a poisoned guard back and returns the shared text for it.
template <class G>
std::string poisoned_lock_message(G&& guard) {
    guard.release();
    return kPoisonedLockText;
}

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

}  // namespace kestil::app
