// A data directory and runtime state for the preparation tests, with a copy of the
// shipped worker folder (worker.py, tagworker/, requirements.txt) that a test may change,
// stand-in programs, a tiny model made at test time, and scoped environment variables.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "analysis/tags/setup/environment_preparation.h"
#include "platform/process/child_process.h"
#include "tests/analysis/runtime/worker_rig.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

namespace kestil::testing {

// Sets a variable for the life of the object and puts back what was there before.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The worker's model source for one test: a local folder, an optional pinned digest, and
// no address or size from the machine's environment.
class ModelSourceEnv {
public:
    explicit ModelSourceEnv(const std::string& folder, const std::optional<std::string>& sha256 = std::nullopt)
        : source_("ORMELA_AUTO_TAG_MODEL_SOURCE", folder),
          sha256_("ORMELA_AUTO_TAG_MODEL_SHA256", sha256),
          size_("ORMELA_AUTO_TAG_MODEL_SIZE", std::nullopt),
          url_("ORMELA_AUTO_TAG_MODEL_URL", std::nullopt) {}

private:
    ScopedEnv source_, sha256_, size_, url_;
};

inline void write_file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs the test interpreter to its end (two minutes at most); true on exit code 0.
inline bool run_test_python(const std::vector<std::string>& args, std::string* output = nullptr) {
    platform::ProcessSpec spec{test_python(), args};
    platform::RunLimits limits;
    limits.timeout = std::chrono::seconds(120);
    auto run = platform::run_process(spec, limits);
    if (!run) return false;
    if (output) output->assign(run->out.begin(), run->out.end());
    return run->end == platform::RunEnd::Exited && run->exit_code == 0;
}

// The folder of a tiny random model, made once per rig on first use, ready to be named
// by ORMELA_AUTO_TAG_MODEL_SOURCE.
class SetupRig {
public:
    SetupRig() {
        const std::string source = std::string(KESTIL_SOURCE_DIR) + "/resources/auto-tags";
        const std::string copy = dir.file("resources/auto-tags");
        std::filesystem::create_directories(copy);
        std::filesystem::copy(source, copy, std::filesystem::copy_options::recursive);
        std::filesystem::remove_all(copy + "/tagworker/__pycache__");
        tags::AutoTagRuntimeInit init;
        init.layout = tags::auto_tag_layout(dir.file("data"), copy + "/worker.py");
        state = std::make_shared<tags::AutoTagRuntimeState>(std::move(init));
    }

    const tags::AutoTagLayout& layout() const { return state->layout; }

    // Settings that never look at this machine's PATH or pip configuration: the test
    // interpreter alone, no GPU, and pip without an index.
    tags::PreparationSettings settings() const {
        tags::PreparationSettings s;
        s.interpreters.candidates = {{test_python(), {}}};
        s.interpreters.path_value = "/usr/bin:/bin";
        s.gpu.program = dir.file("no-gpu-tool");
        s.step_environment = {{"PYTHONUTF8", "1"}, {"PIP_NO_INDEX", "1"}, {"PIP_DISABLE_PIP_VERSION_CHECK", "1"}};
        return s;
    }

    const std::string& tiny_model() {
        if (model_dir_.empty()) {
            model_dir_ = dir.file("model-source");
            std::string out;
            EXPECT_TRUE(run_test_python(
                {std::string(KESTIL_SOURCE_DIR) + "/tests/support/auto_tags/make_tiny_model.py", "random", "--out",
                 model_dir_},
                &out))
                << out;
        }
        return model_dir_;
    }

    std::string script(const std::string& name, const std::string& body) {
        return write_script(dir.file(name), body);
    }

    std::optional<std::string> status_stage() { return state->status.lock()->prepare_stage; }

    TempDir dir;
    std::shared_ptr<tags::AutoTagRuntimeState> state;

private:
    std::string model_dir_;
};

}  // namespace kestil::testing
