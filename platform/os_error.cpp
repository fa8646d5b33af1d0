/*
 * Turns an errno value into text that keeps the number, either straight from strerror or through
 * the message catalogue.
 */
#include "platform/os_error.h"

#include <cstring>

#include "common/i18n.h"

namespace kestil::platform {

namespace {

std::string strerror_text(int errnum) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be in buf.
    return strerror_r(errnum, buf, sizeof buf);
}

}  // namespace

std::string os_error_text(int errnum) { return strerror_text(errnum) + " (os error " + std::to_string(errnum) + ")"; }

std::string local_os_error_text(int errnum) {
    // Null for a number the C library does not know, which leaves the key empty. A catalogue entry
    // such as "os.ENOENT" comes first, then strerror for English, then the general "os.unknown".
    const char* name = strerrorname_np(errnum);
    const std::string key = name ? std::string("os.") + name : std::string();
    std::string message;
    if (!key.empty() && i18n::has_key(key)) message = i18n::tr(key);
    else if (i18n::process_locale() == i18n::Locale::English) message = strerror_text(errnum);
    else message = i18n::tr("os.unknown");
    const std::string code = std::to_string(errnum);
    return i18n::tr("os.error", {{"message", message}, {"code", code}});
}

}  // namespace kestil::platform
