// A data directory and a runtime state whose worker script is a small Python stand-in
// written by the test, run with the test interpreter (ORMELA_AUTO_TAG_PYTHON, else
// Debian's /usr/bin/python3).
#pragma once

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "analysis/tags/runtime/worker_session.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

namespace kestil::testing {

inline std::string test_python() {
    const char* env = std::getenv("ORMELA_AUTO_TAG_PYTHON");
    return env && *env ? env : "/usr/bin/python3";
}

// What every stand-in starts with: `send` writes one reply line and flushes it.
inline constexpr const char* kStandInPrelude = R"(import json, os, sys, time
out = sys.stdout
def send(obj):
    out.write(json.dumps(obj) + "\n")
    out.flush()
def read_request():
    line = sys.stdin.buffer.readline()
    return json.loads(line) if line else None
)";

class WorkerRig {
public:
    explicit WorkerRig(const std::string& body) {
        std::filesystem::create_directories(dir.path() + "/data/auto-tags/model");
        const std::string script = dir.file("worker.py");
        std::ofstream(script) << kStandInPrelude << body;
        tags::AutoTagRuntimeInit init;
        init.layout = tags::auto_tag_layout(dir.path() + "/data", script);
        state = std::make_shared<tags::AutoTagRuntimeState>(std::move(init));
    }

    tags::WorkerLaunch launch(tags::WorkerMode mode = tags::WorkerMode::Scan) const {
        tags::WorkerLaunch l;
        l.mode = mode;
        l.python = test_python();
        l.model_dir = state->layout.model_dir;
        l.device = "cpu";
        return l;
    }

    // The registered child's process id, or -1.
    long registered_pid() {
        auto slot = state->current_process.lock();
        return slot->has_value() ? static_cast<long>((*slot)->pid()) : -1;
    }

    const std::string& script() const { return state->layout.worker_script; }
    std::string log_text() const { return read_text(state->layout.worker_log); }

    TempDir dir;
    std::shared_ptr<tags::AutoTagRuntimeState> state;
};

// How many live processes run this rig's script (found by their command lines).
inline int processes_running(const std::string& script) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = read_text(entry.path().string() + "/cmdline");
        if (cmdline.find(script) != std::string::npos && !process_ended(std::stol(name))) ++n;
    }
    return n;
}

// True while a process of that id exists and is not a zombie.
inline bool process_running(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0 && !process_ended(pid); }

}  // namespace kestil::testing
