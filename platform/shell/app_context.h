// The fixed application context the shell reads once at start: the product's identity
// and the two window records. Data only; nothing here changes while the program runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestil::shell {

struct AppIdentity {
    std::string product_name;
    std::string executable_name;
    std::string version;
    std::string identifier;
};

struct Rgba {
    unsigned char r, g, b, a;
};

struct WindowRecord {
    std::string label;
    std::string page;   // bundle path the window loads ("/" is the document "/index.html")
    std::string title;
    int width = 0;      // logical pixels
    int height = 0;
    bool centered = false;
    bool visible_at_start = false;
    bool decorated = false;
    bool resizable = true;
    bool takes_focus_when_created = true;
    bool shown_in_taskbar = true;
    std::optional<Rgba> background;
    bool persistent_storage = true;  // local storage kept from run to run
};

const AppIdentity& app_identity();
// In creation order: "main", then "splash".
const std::vector<WindowRecord>& window_records();
const WindowRecord* find_window_record(std::string_view label);

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kSplashWindow = "splash";

}  // namespace kestil::shell
