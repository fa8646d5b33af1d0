// Who a helper works for, and what ties it to the program that started it.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/result.h"

namespace kestil::platform {

// Whether this process may open `device` (a block device or an image file) for reading: a helper
// started with the same rights can then read it without the authorisation prompt.
bool can_read_device(const std::string& device);

// The user a helper works for: when pkexec made it root, the user who ran pkexec (PKEXEC_UID,
// which pkexec itself sets); otherwise its own real user. PKEXEC_UID is believed only by a
// process that is root, since anyone can set it for a process of their own.
uid_t invoking_user();

// The helper ends (SIGKILL) when the thread that started it ends; then checks that its parent is
// still `parent`, failing when it has already gone (the signal would never come).
Status end_with_parent(pid_t parent);

}  // namespace kestil::platform
