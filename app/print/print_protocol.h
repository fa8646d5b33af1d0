// The `print` protocol: "/print/<id>?target=…&preview=…&full=…&l8=…" answers a JPEG of the photo
// prepared for printing (200, "image/jpeg", "no-store") or the failure text for the page (422).
// The print dialog loads its previews and printed pages through it, the slideshow its photos.
// It reads library.db through its own read-only connection and writes nothing; it takes neither
// the media write gate nor the library writer lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/options/app_options.h"
#include "edit/print/print_image.h"
#include "platform/shell/shell_api.h"

namespace kestil::app {

struct AppState;

// The media id of a path: every leading "/" removed, then a signed decimal; -1 for anything else.
std::int64_t print_media_id(std::string_view path);

// The request from the address and the print options. Query pieces are split at "&" and at their
// first "="; pieces without "=" are skipped; keys compare byte for byte, undecoded, and a later
// piece wins. `target`: an unsigned decimal with an optional "+", 0 read as 1 and above 8192 as
// 8192, anything unreadable as 2048. `preview`, `full`, `l8`: "1" is true, any other value false;
// `full` and `l8` replace the options' `full_resolution` and `lanczos8` when present.
edit::PrintRequest read_print_request(std::string_view path, std::string_view query, const PrintOptions& options);

// The print options of the running application: a copy of the live record's, or the defaults
// when its lock is poisoned or the state is not registered yet.
PrintOptions current_print_options(const AppState* state);

shell::ProtocolResponse serve_print_image(const std::string& library_db, const edit::PrintRequest& request);

// The handler the shell registers under "print". `options` is read once per request.
shell::ProtocolHandler make_print_protocol_handler(std::string data_dir, std::function<PrintOptions()> options);

}  // namespace kestil::app
