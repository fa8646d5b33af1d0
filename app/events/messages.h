// Small operations that turn a failure into a message in the process locale.
#pragma once

#include <string>
#include <string_view>

#include "common/i18n.h"

namespace kestil::app {

// "app.fast_index_fallback" with `error` set to the error's display text.
std::string fast_index_fallback_message(std::string_view error_text);

// For a caller that found the shared auto-tag state's lock poisoned: gives the lock
// back and returns "autoTags.stateUnavailable".
template <class Guard>
std::string auto_tag_state_unavailable_message(Guard&& guard) {
    guard.release();
    return i18n::tr("autoTags.stateUnavailable");
}

}  // namespace kestil::app
