// Recording stand-ins for the shell's windows and event sink.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/shell_api.h"

namespace kestil::testing {

// Keeps what the shell would have been asked to do, so a test can compare it afterwards. Events
// may come from other threads, so a lock guards them and sent() hands out a copy to loop over
// freely.
class RecordingEvents final : public shell::EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        sent_.emplace_back(std::string(event), std::move(payload));
    }
    std::vector<std::pair<std::string, std::string>> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> sent_;
};

class RecordingWindows final : public shell::WindowControl {
public:
    Status try_show(const std::string& label) override { return record("show " + label); }
    Status try_set_focus(const std::string& label) override { return record("focus " + label); }
    Status try_close(const std::string& label) override { return record("close " + label); }
    // A window always exists and is never visible, whatever calls came before.
    bool exists(const std::string&) override { return true; }
    bool is_visible(const std::string&) override { return false; }
    void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
    std::vector<std::string> calls;

private:
    // The three try_ calls end here, which notes their text and returns a default Status.
    Status record(std::string call) {
        calls.push_back(std::move(call));
        return {};
    }
};

}  // namespace kestil::testing
