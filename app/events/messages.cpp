// Failure messages in the process locale.
#include "app/events/messages.h"

namespace kestil::app {

std::string fast_index_fallback_message(std::string_view error_text) {
    return i18n::tr("app.fast_index_fallback", {{"error", error_text}});
}

}  // namespace kestil::app
