// The desktop opener over GIO and GDBus.
#include "platform/desktop/opener.h"

#include <gio/gio.h>

#include <cstdlib>

#include "common/path_key.h"
#include "platform/desktop/detached_spawn.h"
#include "platform/process/child_process.h"

namespace kestil::platform {

namespace {

// Hands paths to the desktop through GIO or a D-Bus call to the file manager, and for opening and
// showing falls back to xdg-open when that fails. GIO and the file manager receive a file URI,
// while xdg-open receives the plain path. When the fallback fails too, the messages of the
// attempts are joined into one error. The owning pointers pair each GLib allocation with its
// matching release function.
struct GObjectDeleter {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct GCharDeleter {
    void operator()(gchar* p) const { g_free(p); }
};
using GChars = std::unique_ptr<gchar, GCharDeleter>;

struct GVariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;

// Owns a GError and gives its message once.
class GErrorBox {
public:
    GErrorBox() = default;
    GErrorBox(const GErrorBox&) = delete;
    ~GErrorBox() {
        if (error_) g_error_free(error_);
    }
    // GLib expects the error pointer to be null on entry, so a box that already holds an error
    // must not be passed to another call.
    GError** out() { return &error_; }
    std::string text(std::string_view fallback) {
        if (!error_) return std::string(fallback);
        // GDBus puts the remote error's name in front of its message; this removes that prefix in
        // place.
        if (g_dbus_error_is_remote_error(error_)) g_dbus_error_strip_remote_error(error_);
        return error_->message ? std::string(error_->message) : std::string(fallback);
    }

private:
    GError* error_ = nullptr;
};

std::string file_uri(const std::string& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GChars uri(g_file_get_uri(file.get()));
    return uri ? std::string(uri.get()) : std::string();
}

}  // namespace

Status DesktopOpener::reveal_item(const std::string& path) { return show_folder(parent_path(path)); }

namespace {

class GioDesktopOpener final : public DesktopOpener {
public:
    explicit GioDesktopOpener(DesktopOpenerConfig config) : config_(std::move(config)) {}

    Status open_file(const std::string& path) override {
        const std::string uri = file_uri(path);
        GErrorBox error;
        if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return {};
        const std::string gio_text = error.text("no default application");
        auto fallback = run_xdg_open(path);
        if (fallback) return {};
        return err(gio_text + "; " + fallback.error());
    }

    Status show_folder(const std::string& path) override {
        auto shown = call_file_manager("ShowFolders", path);
        if (shown) return {};
        auto fallback = run_xdg_open(path);
        if (fallback) return {};
        return err(shown.error() + "; " + fallback.error());
    }

    Status reveal_item(const std::string& path) override {
        auto shown = call_file_manager("ShowItems", path);
        if (shown) return {};
        // This tries the file manager again with the parent folder and then xdg-open, so when
        // everything fails the final text joins three messages.
        auto folder = show_folder(parent_path(path));
        if (folder) return {};
        return err(shown.error() + "; " + folder.error());
    }

    Status show_item_properties(const std::string& path) override {
        // There is no fallback, as xdg-open has no request for a properties window.
        return call_file_manager("ShowItemProperties", path);
    }

private:
    Result<GObjectPtr<GDBusConnection>> connect() {
        GErrorBox error;
        GDBusConnection* conn = nullptr;
        if (config_.bus_address) {
            // A connection made from an address does not register with the bus by default; the
            // message-bus flag makes it do so, which calls to a named service need.
            conn = g_dbus_connection_new_for_address_sync(
                config_.bus_address->c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, error.out());
        } else {
            // This returns a new reference to a connection shared by the process, so the owning
            // pointer drops only that reference.
            conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
        }
        if (!conn) return err(error.text("no session bus"));
        return GObjectPtr<GDBusConnection>(conn);
    }

    // One FileManager1 method that takes (URIs, startup id).
    Status call_file_manager(const char* method, const std::string& path) {
        auto conn = connect();
        if (!conn) return err(std::move(conn).error());
        const std::string uri = file_uri(path);
        const gchar* uris[] = {uri.c_str(), nullptr};
        GErrorBox error;
        // The argument tuple starts as a floating reference that the call consumes, so it needs no
        // release here. The "^as" part reads the array up to its null entry, which must therefore
        // stay last.
        GVariantPtr reply(g_dbus_connection_call_sync(
            conn->get(), kFileManagerBusName, kFileManagerObjectPath, kFileManagerInterface, method,
            g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
            static_cast<gint>(config_.dbus_timeout.count()), nullptr, error.out()));
        // Only the connection opened for a configured address is private to this call; closing the
        // shared session one would cut off its other users.
        if (config_.bus_address) g_dbus_connection_close_sync(conn->get(), nullptr, nullptr);
        if (!reply) return err(error.text("file manager call failed"));
        return {};
    }

    Status run_xdg_open(const std::string& path) {
        std::optional<std::string> program = config_.xdg_open;
        if (!program) {
            // getenv gives null when PATH is unset, hence the empty string in its place.
            const char* search = std::getenv("PATH");
            program = find_program_in_path("xdg-open", search ? search : "");
        }
        if (!program) return err("xdg-open not found");
        return spawn_detached(*program, {path}, config_.fallback_wait);
    }

    DesktopOpenerConfig config_;
};

}  // namespace

std::unique_ptr<DesktopOpener> make_desktop_opener(DesktopOpenerConfig config) {
    return std::make_unique<GioDesktopOpener>(std::move(config));
}

}  // namespace kestil::platform
