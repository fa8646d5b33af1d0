// Handing files and folders to the desktop: a file opens in its default application (GIO, from a
// file:// URI, never through a shell); a folder opens, a file is revealed in its folder, and
// Properties show, in the file manager through the org.freedesktop.FileManager1 D-Bus interface;
// xdg-open, started from an argument vector, is the fallback. Nothing waits for the started
// application or window.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace kestil::platform {

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    // Opens a file with the default application of its type.
    virtual Status open_file(const std::string& path) = 0;
    // Shows a folder in the file manager.
    virtual Status show_folder(const std::string& path) = 0;
    // Shows the folder that holds a file with the file selected where the file manager offers
    // that, else the folder alone.
    virtual Status reveal_item(const std::string& path);
    // Shows the file manager's Properties window of a file or folder.
    virtual Status show_item_properties(const std::string& path) = 0;
};

struct DesktopOpenerConfig {
    // A D-Bus address to use instead of the session bus (tests run a bus of their own).
    std::optional<std::string> bus_address;
    // The xdg-open program; searched in PATH at call time when not given.
    std::optional<std::string> xdg_open;
    std::chrono::milliseconds dbus_timeout{10000};
    // How long the fallback waits for xdg-open to report a failure; still running after that,
    // it counts as accepted (some desktops keep it running as long as the application).
    std::chrono::milliseconds fallback_wait{2000};
};

std::unique_ptr<DesktopOpener> make_desktop_opener(DesktopOpenerConfig config = {});

inline constexpr const char* kFileManagerBusName = "org.freedesktop.FileManager1";
inline constexpr const char* kFileManagerObjectPath = "/org/freedesktop/FileManager1";
inline constexpr const char* kFileManagerInterface = "org.freedesktop.FileManager1";

}  // namespace kestil::platform
