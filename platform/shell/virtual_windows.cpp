// Virtual windows of serve mode.
#include "platform/shell/virtual_windows.h"

#include "platform/shell/app_context.h"

namespace kestil::shell {

namespace {
// Keeps each window as a few flags in a map keyed by label, with nothing drawn. The constructor
// fills the map and only close removes entries, so a closed label stays unknown afterwards.
// Operations on an unknown label fail with a "not found" error, while is_visible just answers
// false.
Status missing(const std::string& label) { return err("window " + label + " not found"); }
}  // namespace

VirtualWindows::VirtualWindows() {
    for (const auto& r : window_records()) windows_[r.label].visible = r.visible_at_start;
}

VirtualWindows::State* VirtualWindows::find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

bool VirtualWindows::exists(const std::string& label) { return find(label) != nullptr; }

Status VirtualWindows::show(const std::string& label) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->visible = true;
    // Showing also undoes minimize, but leaves the maximized flag as it was.
    w->minimized = false;
    return {};
}

Status VirtualWindows::focus(const std::string& label) { return find(label) ? Status{} : missing(label); }

bool VirtualWindows::is_visible(const std::string& label) {
    auto* w = find(label);
    return w && w->visible;
}

Status VirtualWindows::close(const std::string& label) {
    if (!find(label)) return missing(label);
    // Erased before the observer is told, so a callback that asks exists() already gets false, and
    // a second close fails without a second notice.
    windows_.erase(label);
    if (observer_.destroyed) observer_.destroyed(label);
    return {};
}

Status VirtualWindows::minimize(const std::string& label) {
    auto* w = find(label);
    if (!w) return missing(label);
    // The visible flag is untouched: is_visible still answers true for a shown window that was
    // minimized.
    w->minimized = true;
    return {};
}

Status VirtualWindows::toggle_maximize(const std::string& label) {
    auto* w = find(label);
    if (!w) return missing(label);
    w->maximized = !w->maximized;
    return {};
}

Result<bool> VirtualWindows::is_maximized(const std::string& label) {
    auto* w = find(label);
    if (!w) return err("window " + label + " not found");
    return w->maximized;
}

Status VirtualWindows::start_dragging(const std::string& label) { return find(label) ? Status{} : missing(label); }

void VirtualWindows::pick_folder(const std::string&, const std::string&, std::function<void(FolderAnswer)> done) {
    // Answers before returning, so the caller must be ready for done to run inside this call.
    done(err("the folder picker needs the desktop window; it is not available when serving to a browser"));
}

// A browser tab has no way to hand a URL to the desktop; the call is recorded by the caller.
Status VirtualWindows::open_url(const std::string&) { return {}; }

}  // namespace kestil::shell
