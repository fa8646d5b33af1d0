// Values of the application context: identity and the window records.
#include "platform/shell/app_context.h"

#include "app_version.h"

namespace kestil::shell {

const AppIdentity& app_identity() {
    static const AppIdentity identity{"Kestil", "Kestil", kAppVersion, "dev.local.ormelavesk"};
    return identity;
}

const std::vector<WindowRecord>& window_records() {
    // The client router matches the route "/", so the main document is loaded at the root.
    // The splash is static and never reads storage; it runs in a session of its own.
    static const std::vector<WindowRecord> records = {
        WindowRecord{.label = kMainWindow,
                     .page = "/",
                     .title = "Kestil",
                     .width = 1400,
                     .height = 900,
                     .centered = false,
                     .visible_at_start = false,
                     .decorated = false,
                     .resizable = true,
                     .takes_focus_when_created = true,
                     .shown_in_taskbar = true,
                     .background = std::nullopt,
                     .persistent_storage = true},
        WindowRecord{.label = kSplashWindow,
                     .page = "/splash.html",
                     .title = "Kestil",
                     .width = 620,
                     .height = 260,
                     .centered = true,
                     .visible_at_start = true,
                     .decorated = false,
                     .resizable = false,
                     .takes_focus_when_created = false,
                     .shown_in_taskbar = false,
                     .background = Rgba{248, 250, 255, 255},
                     .persistent_storage = false},
    };
    return records;
}

const WindowRecord* find_window_record(std::string_view label) {
    for (const auto& r : window_records()) {
        if (r.label == label) return &r;
    }
    return nullptr;
}

}  // namespace kestil::shell
