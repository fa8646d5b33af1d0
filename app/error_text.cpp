/*
 * Translates a text key for an I/O failure into the process locale.
 */
#include "app/error_text.h"

#include "library/i18n.h"

namespace kestil::app {

std::string translate_io_error_key(std::string_view key, const std::error_code&) {
    return i18n::translate(i18n::process_locale_code(), key);
}

}  // namespace kestil::app
