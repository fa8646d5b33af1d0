// Unicode text through GLib's tables.
#include "platform/text/unicode_text.h"

#include <glib.h>

#include <memory>

#include "common/utf8.h"

namespace kestil::platform {

namespace {

// Lower-cases text with GLib, which returns a newly allocated string that this deleter releases
// with g_free.
struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GString = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace

std::string utf8_lower(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    // g_utf8_strdown expects valid UTF-8, so it gets the repaired copy.
    GString lowered(g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())));
    return lowered ? std::string(lowered.get()) : std::string();
}

}  // namespace kestil::platform
