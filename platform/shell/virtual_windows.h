// Windows without a display (serve mode): each window record becomes a small state
// record, so the application's reveal and the page's controls behave as on the desktop.
#pragma once

#include <map>
#include <string>

#include "platform/shell/window_backend.h"

namespace kestil::shell {

class VirtualWindows : public WindowBackend {
public:
    VirtualWindows();  // one virtual window per window record, visible as the record says

    void set_observer(Observer observer) override { observer_ = std::move(observer); }
    bool exists(const std::string& label) override;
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

private:
    struct State {
        bool visible = false;
        bool maximized = false;
        bool minimized = false;
    };
    State* find(const std::string& label);
    std::map<std::string, State> windows_;
    Observer observer_;
};

}  // namespace kestil::shell
