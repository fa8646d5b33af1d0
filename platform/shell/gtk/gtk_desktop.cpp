// GTK 3 + WebKitGTK windows and the GTK main loop. Window operations arrive on the
// loop thread (the shell marshals them); webviews stay on our own origin and hand
// links the user follows to the default application within the opener scope.
#include "platform/shell/desktop.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <glib-unix.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
// Xlib's macros would rename our own type of that name.
#undef Status
#endif

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "common/diagnostic_line.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "platform/shell/app_context.h"
#include "platform/shell/gpu_device.h"
#include "platform/shell/permissions.h"

namespace kestil::shell {

namespace {

// Puts the shell's windows on GTK and WebKitGTK. Other threads queue work with post(), which an
// idle callback runs in batches on the GTK thread, where window operations look up their entry by
// label. GTK's signals point at the same entries; when a window is destroyed its entry loses the
// widget pointers but stays in the map. Folder picking and script evaluation finish later, through
// a heap context that their callback takes over and frees. Navigations pass a policy check that
// keeps the webviews on their own origin.
template <class T>
struct GObjectRef {
    T* p = nullptr;
    GObjectRef() = default;
    // Takes over the caller's reference without adding one; the destructor gives it back.
    explicit GObjectRef(T* raw) : p(raw) {}
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() {
        if (p) g_object_unref(p);
    }
};

// Pass &e to a GLib call that reports errors; whatever it stores there is freed with the holder,
// on early returns too.
struct GErrorHolder {
    GError* e = nullptr;
    ~GErrorHolder() {
        if (e) g_error_free(e);
    }
    std::string text() const { return e && e->message ? e->message : "unknown error"; }
};

class GtkLoop final : public EventLoop {
public:
    GtkLoop() : owner_(std::this_thread::get_id()) {}

    bool post(std::function<void()> task) override {
        bool schedule = false;
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (ended_) return false;
            tasks_.push_back(std::move(task));
            // Only the post() that finds no drain pending adds an idle source; later tasks join
            // the batch that is already on its way.
            schedule = !scheduled_;
            scheduled_ = true;
        }
        if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkLoop::drain, this, nullptr);
        return true;
    }
    bool on_loop_thread() const override { return std::this_thread::get_id() == owner_.load(); }

    int run() override {
        owner_ = std::this_thread::get_id();
        bool quit_early;
        {
            std::lock_guard<std::mutex> l(mutex_);
            // A quit() that came before run() has no loop to end, so gtk_main() must not be
            // entered at all. One that comes after this check is still seen, because its idle
            // source runs inside gtk_main().
            quit_early = quitting_;
        }
        if (!quit_early) gtk_main();
        std::deque<std::function<void()>> dropped;
        int code;
        {
            std::lock_guard<std::mutex> l(mutex_);
            ended_ = true;
            dropped.swap(tasks_);
            code = code_;
        }
        // Destroyed outside the lock, since destroying a task's captures may run code that calls
        // post().
        dropped.clear();
        return code;
    }

    void quit(int code) override {
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (!quitting_) code_ = code;
            quitting_ = true;
        }
        // quit() may come from another thread, so the call to gtk_main_quit() is handed to the GTK
        // thread. High priority puts it ahead of waiting drains, and the level check covers the
        // case that no gtk_main() is running.
        g_idle_add_full(G_PRIORITY_HIGH, [](gpointer) -> gboolean {
            if (gtk_main_level() > 0) gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr, nullptr);
    }

private:
    static gboolean drain(gpointer self_ptr) {
        auto* self = static_cast<GtkLoop*>(self_ptr);
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> l(self->mutex_);
            // Emptying the queue and clearing scheduled_ under one lock means a task posted while
            // the batch runs schedules a new drain and is not left behind.
            batch.swap(self->tasks_);
            self->scheduled_ = false;
        }
        // Runs without the lock, so tasks may post more work; that work goes to a later drain,
        // which lets GTK handle events in between.
        for (auto& t : batch) t();
        return G_SOURCE_REMOVE;
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    // Atomic because on_loop_thread() is called from other threads while run() may be setting it.
    std::atomic<std::thread::id> owner_;
    // True while an idle source for drain() is pending.
    bool scheduled_ = false;
    bool quitting_ = false;
    // Set once run() is over; from then on post() returns false.
    bool ended_ = false;
    int code_ = 0;
};

class GtkDesktop;

struct WindowEntry {
    GtkDesktop* owner = nullptr;
    std::string label;
    GtkWidget* window = nullptr;  // null once destroyed
    // Borrowed: the window's widget tree owns the view, and on_destroy() nulls both pointers
    // together.
    WebKitWebView* view = nullptr;
    // Without a window manager "maximised" is our own: the window fills the work area, and
    // `restore` is where it was before.
    bool filled = false;
    GdkRectangle restore{};
};

// The work area (the monitor less panels and docks) of the monitor that shows `window`,
// or of the primary monitor (else the first) before it is shown.
GdkRectangle work_area(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkWindow* shown = gtk_widget_get_window(window);
    // A window that is not realized has no GdkWindow yet, so it cannot be matched to a monitor.
    GdkMonitor* monitor = shown ? gdk_display_get_monitor_at_window(display, shown) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    // Stays all zero when there is no monitor; callers test for a positive width and height before
    // they use it.
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// Whether a window manager runs that maximises windows (on X11 it says so on the root
// window; another display server always has one).
bool manager_maximizes(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GDK_IS_X11_SCREEN(screen))
        return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT"));
#else
    (void)window;
#endif
    return true;
}

// Lives on the heap from pick_folder() to on_picker_response(). It must not move in between,
// because GTK holds the address of `parent`.
struct PickerContext {
    std::function<void(FolderAnswer)> done;
    GtkWindow* parent = nullptr;  // a weak pointer: cleared when the window goes
};

// Without a portal the native chooser shows a file chooser dialog of its own, transient for
// our window: that dialog, once shown.
GtkWindow* shown_chooser_dialog(GtkWindow* parent) {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = toplevels; l; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_window_get_transient_for(w) == parent && gtk_widget_get_visible(GTK_WIDGET(w)))
            found = w;
    }
    // Frees only the list; the windows in it are not ours to release.
    g_list_free(toplevels);
    return found;
}

// Asks for the keyboard only once the dialog is on the screen. Returning FALSE lets other handlers
// see the event too.
gboolean focus_when_mapped(GtkWidget* dialog, GdkEvent*, gpointer) {
    gtk_window_present(GTK_WINDOW(dialog));
    return FALSE;
}

// Without a window manager nothing keeps a window on the screen: one that its own resize
// pushed past the work area's edge is moved back within it.
gboolean keep_on_screen(GtkWidget* dialog, GdkEventConfigure* event, gpointer) {
    const GdkRectangle area = work_area(dialog);
    if (area.width <= 0 || area.height <= 0 || manager_maximizes(dialog)) return FALSE;
    // The upper bound is the last x at which the whole window fits: with an area 1024 wide from 0
    // and a window 800 wide, a window at x 400 moves to 224. For a window wider than the area that
    // bound would fall below area.x, which std::clamp does not permit, so std::max raises it to
    // area.x and the left edge stays visible.
    const int x = std::clamp(event->x, area.x, std::max(area.x, area.x + area.width - event->width));
    const int y = std::clamp(event->y, area.y, std::max(area.y, area.y + area.height - event->height));
    // Moving only on a difference ends the cycle: the move causes another configure event, whose
    // position is then already within bounds.
    if (x != event->x || y != event->y) gtk_window_move(GTK_WINDOW(dialog), x, y);
    return FALSE;
}

// Without a window manager nobody fits the chooser to the screen or gives it the keyboard:
// it opened taller than a small screen with its buttons off it, and typed keys went to the
// window under it. Its size is bounded by the work area (also when it sizes itself again
// once shown), it is kept on the screen, and it takes the keyboard once mapped.
void settle_chooser_dialog(GtkWindow* dialog) {
    if (const GdkRectangle area = work_area(GTK_WIDGET(dialog)); area.width > 0 && area.height > 0) {
        GdkGeometry bounds{};
        bounds.max_width = area.width;
        bounds.max_height = area.height;
        // The maximum keeps holding when the dialog later changes its own size; the resize below
        // only corrects the size it has now.
        gtk_window_set_geometry_hints(dialog, nullptr, &bounds, GDK_HINT_MAX_SIZE);
        int width = 0, height = 0;
        gtk_window_get_size(dialog, &width, &height);
        gtk_window_resize(dialog, std::min(width, area.width), std::min(height, area.height));
    }
    g_signal_connect(dialog, "configure-event", G_CALLBACK(&keep_on_screen), nullptr);
    g_signal_connect(dialog, "map-event", G_CALLBACK(&focus_when_mapped), nullptr);
}

struct ScriptContext {
    std::function<void(ScriptAnswer)> done;
};

class GtkDesktop final : public Desktop, public WindowBackend {
public:
    EventLoop& loop() override { return loop_; }
    WindowBackend& windows() override { return *this; }

    Status create_windows(const DesktopPages& pages) override;
    void show_message(const ExitMessage& message) override;

    void set_observer(Observer observer) override { observer_ = std::move(observer); }
    bool exists(const std::string& label) override { return find(label) != nullptr; }
    Status show(const std::string& label) override;
    Status focus(const std::string& label) override;
    bool is_visible(const std::string& label) override;
    Status close(const std::string& label) override;
    Status minimize(const std::string& label) override;
    Status toggle_maximize(const std::string& label) override;
    Result<bool> is_maximized(const std::string& label) override;
    Status start_dragging(const std::string& label) override;
    void pick_folder(const std::string& label, const std::string& title, std::function<void(FolderAnswer)> done) override;
    Status open_url(const std::string& url) override;
    void evaluate_script(const std::string& label, const std::string& script, std::function<void(ScriptAnswer)> done) override;

private:
    // Null for an unknown label and also for a window already destroyed, so callers need one test
    // for both.
    WindowEntry* find(const std::string& label);
    bool same_origin(const char* uri) const;

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
    static void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data);
    static void on_script_done(GObject* view, GAsyncResult* result, gpointer data);
    static gboolean on_message_signal(gpointer dialog);

    GtkLoop loop_;
    // Its callbacks may be unset; each is tested before it is called.
    Observer observer_;
    std::string origin_;
    // Entries sit behind unique_ptr so their addresses stay fixed, as the signal handlers keep raw
    // pointers to them.
    std::map<std::string, std::unique_ptr<WindowEntry>> windows_;
    GObjectRef<WebKitWebContext> main_context_;
    // Ephemeral: windows that use it leave no web storage on disk.
    GObjectRef<WebKitWebContext> private_context_;
};

Status missing(const std::string& label) { return err("window " + label + " not found"); }

WindowEntry* GtkDesktop::find(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->window) return nullptr;
    return it->second.get();
}

bool GtkDesktop::same_origin(const char* uri) const {
    if (!uri) return false;
    std::string_view u(uri);
    if (u == "about:blank" || u == "about:srcdoc") return true;
    // A blob URL carries the origin that made it after the scheme, so the rest is checked like a
    // plain address.
    if (u.starts_with("blob:")) u.remove_prefix(5);
    if (!u.starts_with(origin_)) return false;
    u.remove_prefix(origin_.size());
    // The origin must end where the match ends. With an origin ending in port 80, an address on
    // port 8080 also starts with the same text, but the next character is '8' and it is refused.
    return u.empty() || u.front() == '/' || u.front() == '?' || u.front() == '#';
}

Status GtkDesktop::create_windows(const DesktopPages& pages) {
    // Set before any page loads, because on_decide_policy() compares the very first navigation
    // with it.
    origin_ = pages.origin;
    const std::string data_dir = pages.storage_dir + "/data";
    const std::string cache_dir = pages.storage_dir + "/cache";
    GObjectRef<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    main_context_.p = webkit_web_context_new_with_website_data_manager(manager.p);
    private_context_.p = webkit_web_context_new_ephemeral();
    // Without a GPU, WebKit's compositing would draw through a software GL: its own
    // software drawing is several times faster.
    const bool software_only = !gpu_render_node_present();
    if (software_only) diagnostic_line("[shell] no GPU render node: the windows draw without compositing");

    // A record without an address ends the call with an error before its own window is made;
    // windows of earlier records remain.
    for (const auto& rec : window_records()) {
        auto url = pages.urls.find(rec.label);
        if (url == pages.urls.end()) return err("no page address for window " + rec.label);

        auto entry = std::make_unique<WindowEntry>();
        entry->owner = this;
        entry->label = rec.label;
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* win = GTK_WINDOW(w);
        gtk_window_set_title(win, rec.title.c_str());
        int width = rec.width;
        int height = rec.height;
        // A window the user may resize opens within the work area, never hanging off a small screen.
        if (const GdkRectangle area = work_area(w); rec.resizable && area.width > 0 && area.height > 0) {
            // For example, a record 1200 wide on a work area 1024 wide opens at 1024, while one
            // 900 wide keeps its width.
            width = std::min(width, area.width);
            height = std::min(height, area.height);
        }
        gtk_window_set_default_size(win, width, height);
        gtk_window_set_decorated(win, rec.decorated ? TRUE : FALSE);
        gtk_window_set_resizable(win, rec.resizable ? TRUE : FALSE);
        gtk_window_set_skip_taskbar_hint(win, rec.shown_in_taskbar ? FALSE : TRUE);
        gtk_window_set_skip_pager_hint(win, rec.shown_in_taskbar ? FALSE : TRUE);
        gtk_window_set_focus_on_map(win, rec.takes_focus_when_created ? TRUE : FALSE);
        if (rec.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

        // Chosen at construction, since a view's context cannot be changed afterwards.
        WebKitWebContext* context = rec.persistent_storage ? main_context_.p : private_context_.p;
        auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        if (software_only)
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        if (rec.background) {
            // Turns channels of 0 to 255 into GTK's 0 to 1, so 51 becomes 0.2; the floating
            // divisor prevents integer division.
            GdkRGBA c{rec.background->r / 255.0, rec.background->g / 255.0, rec.background->b / 255.0,
                      rec.background->a / 255.0};
            webkit_web_view_set_background_color(view, &c);
        }
        // A window that cannot be resized takes its size from its content's request.
        if (!rec.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), rec.width, rec.height);
        // The container takes over the view's floating reference, so destroying the window also
        // releases the view.
        gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));

        entry->window = w;
        entry->view = view;
        // The handlers get the entry's raw address. It stays valid when the unique_ptr moves into
        // the map below, provided no other record has the same label and replaces the entry.
        g_signal_connect(w, "delete-event", G_CALLBACK(&GtkDesktop::on_delete), entry.get());
        g_signal_connect(w, "destroy", G_CALLBACK(&GtkDesktop::on_destroy), entry.get());
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkDesktop::on_decide_policy), entry.get());
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkDesktop::on_web_process_terminated),
                         entry.get());

        // Loading starts after the signals are connected, so the first navigation already goes
        // through on_decide_policy().
        webkit_web_view_load_uri(view, url->second.c_str());
        // The view is shown even when its window starts hidden, so that show() only has to show
        // the window.
        gtk_widget_show(GTK_WIDGET(view));
        if (rec.visible_at_start) gtk_widget_show(w);
        windows_[rec.label] = std::move(entry);
    }
    return {};
}

Status GtkDesktop::show(const std::string& label) {
    auto* e = find(label);
    if (!e) return missing(label);
    gtk_widget_show(e->window);
    return {};
}

Status GtkDesktop::focus(const std::string& label) {
    auto* e = find(label);
    if (!e) return missing(label);
    // Presenting also shows a hidden window and restores a minimized one, besides asking for the
    // focus.
    gtk_window_present(GTK_WINDOW(e->window));
    return {};
}

bool GtkDesktop::is_visible(const std::string& label) {
    auto* e = find(label);
    return e && gtk_widget_get_visible(e->window);
}

Status GtkDesktop::close(const std::string& label) {
    auto* e = find(label);
    if (!e) return missing(label);
    // This goes straight to destruction without a delete-event, so the observer's close_requested
    // is not asked and cannot refuse.
    gtk_widget_destroy(e->window);  // "destroy" tells the observer
    return {};
}

Status GtkDesktop::minimize(const std::string& label) {
    auto* e = find(label);
    if (!e) return missing(label);
    gtk_window_iconify(GTK_WINDOW(e->window));
    return {};
}

Status GtkDesktop::toggle_maximize(const std::string& label) {
    auto* e = find(label);
    if (!e) return missing(label);
    GtkWindow* w = GTK_WINDOW(e->window);
    // With a capable window manager its own state decides, and `filled` and `restore` are left
    // alone.
    if (manager_maximizes(e->window)) {
        if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
        else gtk_window_maximize(w);
        return {};
    }
    // Second call without a manager: a window that was 900 by 600 at (100, 50) before it filled
    // the area goes back to exactly that.
    if (e->filled) {
        gtk_window_move(w, e->restore.x, e->restore.y);
        gtk_window_resize(w, e->restore.width, e->restore.height);
        e->filled = false;
        return {};
    }
    const GdkRectangle area = work_area(e->window);
    if (area.width <= 0 || area.height <= 0) return err("no monitor to fill");
    // Position and size must be read before the move and resize, which would overwrite what the
    // next toggle restores.
    gtk_window_get_position(w, &e->restore.x, &e->restore.y);
    gtk_window_get_size(w, &e->restore.width, &e->restore.height);
    gtk_window_move(w, area.x, area.y);
    gtk_window_resize(w, area.width, area.height);
    e->filled = true;
    return {};
}

Result<bool> GtkDesktop::is_maximized(const std::string& label) {
    auto* e = find(label);
    if (!e) return err("window " + label + " not found");
    // Answers from the same source toggle_maximize() uses, so the two agree with or without a
    // window manager.
    if (!manager_maximizes(e->window)) return e->filled;
    return gtk_window_is_maximized(GTK_WINDOW(e->window)) != FALSE;
}

Status GtkDesktop::start_dragging(const std::string& label) {
    auto* e = find(label);
    if (!e) return missing(label);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(e->window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return err("no pointer device to drag with");
    int x = 0, y = 0;
    // The drag needs the pointer's position on the whole screen, not within the page, so it is
    // read from the device.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 is the primary button, taken as the one held down. Outside an event handler the
    // time is GDK_CURRENT_TIME.
    gtk_window_begin_move_drag(GTK_WINDOW(e->window), 1, x, y, gtk_get_current_event_time());
    return {};
}

// Returns while the dialog is still open; the answer comes through `done`. A missing window is
// answered at once, before this returns.
void GtkDesktop::pick_folder(const std::string& label, const std::string& title, std::function<void(FolderAnswer)> done) {
    auto* e = find(label);
    if (!e) {
        done(err("window " + label + " not found"));
        return;
    }
    // A null title leaves GTK's default one, and the two null labels do the same for the buttons.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                               GTK_WINDOW(e->window),
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* ctx = new PickerContext{std::move(done), GTK_WINDOW(e->window)};
    // If the parent is destroyed while the dialog is open, GObject sets ctx->parent to null and
    // the response handler skips it.
    g_object_add_weak_pointer(G_OBJECT(ctx->parent), reinterpret_cast<gpointer*>(&ctx->parent));
    g_signal_connect(dialog, "response", G_CALLBACK(&GtkDesktop::on_picker_response), ctx);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    // Finds something only when GTK shows its own dialog in this process; a portal's dialog
    // belongs to another process and is left alone.
    if (GtkWindow* own = shown_chooser_dialog(ctx->parent)) settle_chooser_dialog(own);
}

void GtkDesktop::on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes ownership back from the signal data, so the context is freed when this returns,
    // whichever answer was given.
    std::unique_ptr<PickerContext> ctx(static_cast<PickerContext*>(data));
    // The keyboard goes back to the window the chooser was opened from.
    if (ctx->parent) {
        // Must be undone before the context is freed, or GObject would later write null into
        // released memory.
        g_object_remove_weak_pointer(G_OBJECT(ctx->parent), reinterpret_cast<gpointer*>(&ctx->parent));
        gtk_window_present(ctx->parent);
    }
    // An empty optional means cancelled; it stands for every response other than accept.
    FolderAnswer answer = std::optional<std::string>();
    if (response == GTK_RESPONSE_ACCEPT) {
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name) {
            std::string path(name);
            g_free(name);
            // File names on Linux are plain bytes and need not be UTF-8, so such a path is
            // reported as an error and not passed on.
            if (is_valid_utf8(path)) answer = std::optional<std::string>(path);
            else answer = err("the chosen folder's path is not valid UTF-8");
        } else {
            answer = err("the chosen folder is not a local path");
        }
    }
    ctx->done(std::move(answer));
    // Drops the reference from gtk_file_chooser_native_new(), after the last use of the dialog.
    g_object_unref(dialog);
}

void GtkDesktop::evaluate_script(const std::string& label, const std::string& script,
                                 std::function<void(ScriptAnswer)> done) {
    auto* e = find(label);
    // As in pick_folder(), a missing window is answered at once; otherwise on_script_done() calls
    // `done`.
    if (!e || !e->view) {
        done(err("window " + label + " not found"));
        return;
    }
    auto* ctx = new ScriptContext{std::move(done)};
    webkit_web_view_evaluate_javascript(e->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, &GtkDesktop::on_script_done, ctx);
}

void GtkDesktop::on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptContext> ctx(static_cast<ScriptContext*>(data));
    GErrorHolder error;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error.e);
    if (!value) {
        ctx->done(err("the script failed: " + error.text()));
        return;
    }
    // undefined has no JSON form, and the conversion can also yield null for values such as
    // functions; both are answered with the text "null".
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    std::string text = json ? json : "null";
    g_free(json);
    g_object_unref(value);
    ctx->done(std::move(text));
}

Status GtkDesktop::open_url(const std::string& url) {
    GErrorHolder error;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error.e)) return err("open " + url + ": " + error.text());
    return {};
}

// TRUE stops the close. FALSE lets GTK destroy the window, which then leads to on_destroy().
gboolean GtkDesktop::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    bool allow = !e->owner->observer_.close_requested || e->owner->observer_.close_requested(e->label);
    return allow ? FALSE : TRUE;
}

void GtkDesktop::on_destroy(GtkWidget*, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    // Cleared before the observer is told, so that exists() already answers false inside its
    // callback. The entry itself stays, which keeps e->label valid for the call.
    e->window = nullptr;
    e->view = nullptr;
    if (e->owner->observer_.destroyed) e->owner->observer_.destroyed(e->label);
}

gboolean GtkDesktop::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
    // Only these two types carry a navigation action, which the cast below relies on; FALSE leaves
    // the rest to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* e = static_cast<WindowEntry*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Applies to navigation within the view only. A request for a new window is not opened in the
    // shell, even for our own origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && e->owner->same_origin(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The webview never shows remote content. A link the user followed (or a new
    // window the page asked for) goes to the default application when the opener's
    // scope allows it.
    webkit_policy_decision_ignore(decision);
    // A redirect or a script's own change of address is not a followed link, so it is dropped
    // without opening anything.
    const bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (followed && uri && opener_url_allowed(uri)) {
        if (auto s = e->owner->open_url(uri); !s) diagnostic_line("[shell] " + s.error());
    }
    return TRUE;
}

void GtkDesktop::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    // Any reason other than the memory limit is logged as a crash.
    diagnostic_line("[shell] the page process of window " + e->label + " ended (" +
                    (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash") + "); reloading");
    webkit_web_view_reload(view);
}

// Called from the main loop and not in signal context, so GTK calls are allowed. The source is
// kept because show_message() removes it by id afterwards, which needs it to still exist.
gboolean GtkDesktop::on_message_signal(gpointer dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    return G_SOURCE_CONTINUE;
}

void GtkDesktop::show_message(const ExitMessage& message) {
    for (auto& [label, e] : windows_)
        if (e->window) gtk_widget_hide(e->window);
    // The "%s" format makes a percent sign in the message appear as plain text.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               message.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.text.c_str());
    // The button speaks the program's language, not the system's.
    gtk_dialog_add_button(GTK_DIALOG(dialog), message.close_label.c_str(), GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), message.title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    // An exit request closes it as the button does, so that nothing waits on a window nobody sees.
    const guint on_term = g_unix_signal_add(SIGTERM, &GtkDesktop::on_message_signal, dialog);
    const guint on_int = g_unix_signal_add(SIGINT, &GtkDesktop::on_message_signal, dialog);
    // Runs a nested loop of its own, so it works although the main loop has ended. It returns on
    // the button, on closing the window or on a signal's response.
    gtk_dialog_run(GTK_DIALOG(dialog));
    // Both sources hold the dialog's address, so they go before it is destroyed.
    g_source_remove(on_term);
    g_source_remove(on_int);
    // No main loop follows to process the destruction, so the pending events are worked off here
    // to take the dialog off the screen.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

Result<std::unique_ptr<Desktop>> Desktop::open() {
    // The checking form returns false when there is no display, where gtk_init() would end the
    // program.
    if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display (DISPLAY or WAYLAND_DISPLAY)");
    // Constructed on the thread that initialized GTK, which the loop records as its owner until
    // run() sets it again.
    return std::unique_ptr<Desktop>(new GtkDesktop());
}

}  // namespace kestil::shell
