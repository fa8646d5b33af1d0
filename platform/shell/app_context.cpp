// Values of the application context: identity and the window records.
#include "platform/shell/app_context.h"

namespace kestil::shell {

const AppIdentity& app_identity() {
    static const AppIdentity identity{"Kestil", "Kestil", "1.1.3", "dev.local.ormelavesk"};
    return identity;
}

const std::vector<WindowRecord>& window_records() {
    static const std::vector<WindowRecord> records = [] {
        WindowRecord main;
        main.label = kMainWindow;
        // The client router matches the route "/", so the document is loaded at the root.
        main.page = "/";
        main.title = "Kestil";
        main.width = 1400;
        main.height = 900;
        main.visible_at_start = false;
        main.resizable = true;
        main.takes_focus_when_created = true;
        main.shown_in_taskbar = true;

        WindowRecord splash;
        splash.label = kSplashWindow;
        splash.page = "/splash.html";
        splash.title = "Kestil";
        splash.width = 620;
        splash.height = 260;
        splash.centered = true;
        splash.visible_at_start = true;
        splash.resizable = false;
        splash.takes_focus_when_created = false;
        splash.shown_in_taskbar = false;
        splash.background = Rgba{248, 250, 255, 255};
        // The splash is static and never reads storage; it runs in a session of its own
        // so it shares no cookie with "main".
        splash.persistent_storage = false;
        return std::vector<WindowRecord>{main, splash};
    }();
    return records;
}

const WindowRecord* find_window_record(std::string_view label) {
    for (const auto& r : window_records()) {
        if (r.label == label) return &r;
    }
    return nullptr;
}

}  // namespace kestil::shell
