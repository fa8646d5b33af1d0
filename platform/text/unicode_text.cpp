// Unicode text through GLib's tables.
#include "platform/text/unicode_text.h"

#include <glib.h>

#include <memory>

namespace kestil::platform {

namespace {

struct GFreeDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GString = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace

std::string utf8_make_valid(std::string_view bytes) {
    if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return std::string(bytes);
    GString fixed(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    return fixed ? std::string(fixed.get()) : std::string();
}

std::string utf8_lower(std::string_view text) {
    const std::string valid = utf8_make_valid(text);
    GString lowered(g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())));
    return lowered ? std::string(lowered.get()) : std::string();
}

}  // namespace kestil::platform
