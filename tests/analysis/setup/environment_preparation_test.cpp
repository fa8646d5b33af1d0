// Preparing the environment: its early failures, the flavour decision, and real runs that
// make a virtual environment with Debian's interpreter, install the worker's requirements
// from Debian's packages without a package index, and set up a tiny model copied from a
// local folder.
#include <gtest/gtest.h>

#include <thread>

#include "analysis/tags/runtime/auto_tag_errors.h"
#include "analysis/tags/runtime/worker_slot.h"
#include "analysis/tags/setup/environment_flavour.h"
#include "analysis/tags/setup/environment_preparation.h"
#include "analysis/tags/setup/environment_stamp.h"
#include "analysis/tags/setup/setup_step.h"
#include "common/i18n.h"
#include "tests/support/auto_tags/setup_rig.h"

using namespace kestil;
using namespace kestil::tags;
using kestil::testing::read_text;
using kestil::testing::ModelSourceEnv;
using kestil::testing::SetupRig;
using kestil::testing::TempDir;
using kestil::testing::write_file;
using kestil::testing::write_script;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

std::string prepare_error(SetupRig& rig, const PreparationSettings& settings) {
    auto r = prepare_auto_tag_environment(*rig.state, settings);
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string("(success)") : r.error();
}

std::string log_of(const SetupRig& rig, const char* name) { return read_text(rig.layout().folder + "/" + name); }

bool log_exists(const SetupRig& rig, const char* name) { return fs::exists(rig.layout().folder + "/" + name); }

void remove_logs(const SetupRig& rig) {
    for (const char* log : {kVenvLog, kPipLog, kDependenciesLog}) fs::remove(rig.layout().folder + "/" + log);
}

// A preparation that must succeed; prints the logs when it does not.
void prepare_ok(SetupRig& rig, const PreparationSettings& settings) {
    auto r = prepare_auto_tag_environment(*rig.state, settings);
    ASSERT_TRUE(r.ok()) << r.error() << "\nworker.log:\n"
                        << read_text(rig.layout().worker_log) << "\ndependencies:\n"
                        << log_of(rig, kDependenciesLog) << "\nvenv:\n"
                        << log_of(rig, kVenvLog);
}

}  // namespace

TEST(EnvironmentPreparation, EarlyFailuresTouchNothingElse) {
    {
        SetupRig rig;
        fs::remove(rig.layout().worker_script);
        EXPECT_EQ(prepare_error(rig, rig.settings()), "auto-tag-error:worker_missing:" + rig.layout().worker_script);
        EXPECT_FALSE(fs::exists(rig.layout().folder));
        fs::create_directories(rig.layout().worker_script);  // a folder is no script either
        EXPECT_EQ(prepare_error(rig, rig.settings()), "auto-tag-error:worker_missing:" + rig.layout().worker_script);
    }
    {
        SetupRig rig;
        write_file(rig.layout().data_dir, "a file where the data folder goes");
        EXPECT_EQ(prepare_error(rig, rig.settings()).rfind("auto_tag_directory_create_failed: ", 0), 0u);
    }
    for (const char* bytes : {"", "numpy\xff\n"}) {
        SetupRig rig;
        fs::remove(rig.layout().requirements);
        if (*bytes) write_file(rig.layout().requirements, bytes);
        const std::string error = prepare_error(rig, rig.settings());
        EXPECT_EQ(error.rfind("auto_tag_dependency_list_read_failed: ", 0), 0u) << error;
        EXPECT_FALSE(fs::exists(rig.layout().runtime_dir));
    }
}

TEST(EnvironmentPreparation, NoUsableInterpreterEndsItInTheEnvironmentStage) {
    ASSERT_TRUE(i18n::set_locale("en").ok());
    SetupRig rig;
    auto settings = rig.settings();
    settings.interpreters.candidates = {{rig.script("fails", "exit 1\n"), {}}, {rig.dir.file("missing"), {}}};
    const std::string error = prepare_error(rig, settings);
    EXPECT_EQ(error, "auto-tag-error:python_missing");
    EXPECT_EQ(rig.status_stage(), "python_venv");
    EXPECT_EQ(localize_auto_tag_setup_error(error).rfind("Python was not found.", 0), 0u);

    settings.interpreters.candidates = {{rig.script("old", "echo 3.9\n"), {}}};
    EXPECT_EQ(prepare_error(rig, settings), "auto-tag-error:python_unsupported:3.9");

    // One that hangs is given up at the probe's limit.
    settings.interpreters.candidates = {{rig.script("hangs", "exec sleep 60\n"), {}}};
    settings.interpreters.probe_limit = std::chrono::milliseconds(300);
    const auto started = Clock::now();
    EXPECT_EQ(prepare_error(rig, settings), "auto-tag-error:python_missing");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(rig.layout().environment_marker));
    ASSERT_TRUE(i18n::set_locale("ja").ok());
}

TEST(EnvironmentPreparation, AFailingEnvironmentStepNamesItsLog) {
    SetupRig rig;
    auto settings = rig.settings();
    // Reports a good version, then fails to make the environment.
    settings.interpreters.candidates = {
        {rig.script("python", "[ \"$1\" = -c ] && { echo 3.11; exit 0; }\necho \"venv: $*\" >&2\nexit 1\n"), {}}};
    EXPECT_EQ(prepare_error(rig, settings),
              "Python environment setup failed. See log: " + rig.layout().folder + "/python-venv.log");
    EXPECT_EQ(log_of(rig, kVenvLog), "[auto-tags] the environment is made with " + settings.interpreters.candidates[0].program +
                                         " (Python 3.11); pip installs requirements.txt\nvenv: -m venv --system-site-packages " +
                                         rig.layout().runtime_dir + "\n");
    EXPECT_FALSE(fs::exists(rig.layout().environment_marker));
}

TEST(EnvironmentFlavour, CpuUnlessACudaListTheUserAndTheGpuToolAllAgree) {
    TempDir dir;
    const std::string ran = dir.file("ran");
    GpuProbe yes{write_script(dir.file("gpu-yes"), "touch " + ran + "\n[ \"$1\" = -L ] && exit 0\nexit 5\n"), "",
                 std::chrono::milliseconds(3000)};
    GpuProbe no{write_script(dir.file("gpu-no"), "exit 1\n"), "", std::chrono::milliseconds(3000)};
    GpuProbe hangs{write_script(dir.file("gpu-hangs"), "exec sleep 60\n"), "", std::chrono::milliseconds(300)};
    GpuProbe missing{dir.file("gpu-missing"), "", std::chrono::milliseconds(3000)};
    std::atomic<bool> stop{false};
    using Opt = std::optional<std::string>;

    EXPECT_EQ(detect_environment_flavour(false, std::nullopt, yes, stop), "cpu");
    EXPECT_FALSE(fs::exists(ran));  // without a CUDA list the tool is never run
    EXPECT_EQ(detect_environment_flavour(true, Opt("cpu"), yes, stop), "cpu");
    EXPECT_FALSE(fs::exists(ran));
    for (const char* setting : {"CPU", " cpu", "cuda", "auto"})
        EXPECT_EQ(detect_environment_flavour(true, Opt(setting), yes, stop), "cuda") << setting;
    EXPECT_TRUE(fs::exists(ran));
    EXPECT_EQ(detect_environment_flavour(true, std::nullopt, no, stop), "cpu");
    EXPECT_EQ(detect_environment_flavour(true, std::nullopt, missing, stop), "cpu");
    const auto started = Clock::now();
    EXPECT_EQ(detect_environment_flavour(true, std::nullopt, hangs, stop), "cpu");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
    stop.store(true);
    hangs.limit = std::chrono::minutes(10);
    EXPECT_EQ(detect_environment_flavour(true, std::nullopt, hangs, stop), "cpu");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

// The whole road with real parts: a fresh preparation, then one that finds everything in
// place, then one that meets the older two-line marker.
TEST(EnvironmentPreparation, MakesTheEnvironmentAndTheModelAndReusesThem) {
    SetupRig rig;
    ModelSourceEnv source(rig.tiny_model());
    const AutoTagLayout& layout = rig.layout();
    const std::string requirements = read_text(layout.requirements);
    const std::string stamp = environment_stamp(requirements);

    prepare_ok(rig, rig.settings());
    EXPECT_TRUE(fs::is_regular_file(layout.interpreter));
    EXPECT_EQ(read_text(layout.environment_marker), stamp);
    EXPECT_EQ(read_text(layout.model_marker),
              stamp + "device=cpu\ndtype=float32\nimage_batch_size=1\nbatch_protocol=images-bytes-v1\n");
    EXPECT_TRUE(fs::is_regular_file(layout.model_config));
    EXPECT_GT(fs::file_size(layout.model_weights), 0u);
    // Debian's packages meet every requirement; pip looked at no index.
    EXPECT_NE(log_of(rig, kDependenciesLog).find("Requirement already satisfied: torch"), std::string::npos)
        << log_of(rig, kDependenciesLog);
    EXPECT_TRUE(log_exists(rig, kPipLog));
    EXPECT_EQ(read_text(layout.runtime_dir + "/pyvenv.cfg").find("include-system-site-packages = true") !=
                  std::string::npos,
              true);
    EXPECT_EQ(rig.state->status.lock()->device, "cpu");

    // Everything in place: only the model set-up runs again.
    remove_logs(rig);
    prepare_ok(rig, rig.settings());
    EXPECT_FALSE(log_exists(rig, kVenvLog));
    EXPECT_FALSE(log_exists(rig, kDependenciesLog));
    EXPECT_EQ(read_text(layout.environment_marker), stamp);

    // The older marker is accepted for the CPU and rewritten in the full form.
    write_file(layout.environment_marker, legacy_environment_stamp(requirements));
    prepare_ok(rig, rig.settings());
    EXPECT_FALSE(log_exists(rig, kDependenciesLog));
    EXPECT_EQ(read_text(layout.environment_marker), stamp);
}

// A changed requirement list installs again without a new environment; one that pip
// cannot meet without an index fails with its log, and the marker stays as it was.
TEST(EnvironmentPreparation, RequirementChangesInstallAgain) {
    SetupRig rig;
    ModelSourceEnv source(rig.tiny_model());
    const AutoTagLayout& layout = rig.layout();
    prepare_ok(rig, rig.settings());

    remove_logs(rig);
    const std::string changed = read_text(layout.requirements) + "# one more line\n";
    write_file(layout.requirements, changed);
    prepare_ok(rig, rig.settings());
    EXPECT_FALSE(log_exists(rig, kVenvLog));
    EXPECT_TRUE(log_exists(rig, kDependenciesLog));
    EXPECT_EQ(read_text(layout.environment_marker), environment_stamp(changed));

    write_file(layout.requirements, changed + "kestil-no-such-package==1.0\n");
    EXPECT_EQ(prepare_error(rig, rig.settings()),
              "Python environment setup failed. See log: " + layout.folder + "/python-dependencies.log");
    EXPECT_NE(log_of(rig, kDependenciesLog).find("kestil-no-such-package"), std::string::npos);
    EXPECT_EQ(read_text(layout.environment_marker), environment_stamp(changed));
    EXPECT_FALSE(rig.state->current_process.lock()->has_value());
}

// A model copy whose digest is not the pinned one is refused; the environment stays.
TEST(EnvironmentPreparation, AModelWithTheWrongDigestIsRefused) {
    ASSERT_TRUE(i18n::set_locale("en").ok());
    SetupRig rig;
    ModelSourceEnv source(rig.tiny_model(), std::string(64, '0'));
    const std::string error = prepare_error(rig, rig.settings());
    EXPECT_EQ(error, "auto-tag-error:generic");
    // The worker's standard error reaches its log through a thread of its own, which may copy
    // the last lines a moment after the error line came on standard output.
    EXPECT_TRUE(kestil::testing::eventually(
        [&] { return read_text(rig.layout().worker_log).find("model_download_hash_mismatch") != std::string::npos; },
        std::chrono::seconds(30)))
        << read_text(rig.layout().worker_log);
    EXPECT_EQ(localize_auto_tag_setup_error(error),
              "Automatic tagging setup or processing failed. Check the log and try again");
    EXPECT_TRUE(fs::exists(rig.layout().environment_marker));
    EXPECT_FALSE(fs::exists(rig.layout().model_marker));
    EXPECT_FALSE(fs::exists(rig.layout().model_weights));
    ASSERT_TRUE(i18n::set_locale("ja").ok());
}

// With a CUDA list that pip cannot meet, the preparation falls back to the CPU list and
// ends with a CPU environment and model.
TEST(EnvironmentPreparation, AFailedCudaInstallationFallsBackToTheCpu) {
    SetupRig rig;
    ModelSourceEnv source(rig.tiny_model());
    const AutoTagLayout& layout = rig.layout();
    write_file(layout.requirements_cuda, "kestil-no-such-cuda-package==1.0\n");
    auto settings = rig.settings();
    settings.gpu.program = rig.script("nvidia-smi", "exit 0\n");

    prepare_ok(rig, settings);
    EXPECT_EQ(read_text(layout.environment_marker), environment_stamp(read_text(layout.requirements)));
    EXPECT_NE(read_text(layout.model_marker).find("\ndevice=cpu\n"), std::string::npos);
    // The last installation was the CPU list's.
    EXPECT_NE(log_of(rig, kDependenciesLog).find("Requirement already satisfied: torch"), std::string::npos)
        << log_of(rig, kDependenciesLog);
}

namespace {

// A stand-in base interpreter: reports `version` (and `report` when it is handed a requirement
// list to check), and on "-m venv DIR" makes DIR/bin/python, a stand-in that makes DIR/bin/pip on
// "-m pip install --upgrade pip" and logs what it ran (with the PIP_NO_INDEX it saw) to `log`.
// Everything else it is asked succeeds.
std::string stand_in_python(SetupRig& rig, const std::string& name, const std::string& version,
                            const std::string& report = "") {
    const std::string log = rig.dir.file("python.log");
    const std::string venv_python = rig.script(
        "venv-python", "echo \"env $* index=$PIP_NO_INDEX\" >> " + log +
                           "\n[ \"$3 $4 $5\" = \"install --upgrade pip\" ] && : > \"$(dirname \"$0\")/pip\"\nexit 0\n");
    const std::string answer = report.empty() ? "" : "; [ -n \"$3\" ] && echo '" + report + "'";
    return rig.script(name, "echo \"" + name + " $*\" >> " + log + "\n[ \"$1\" = -c ] && { echo " + version + answer +
                                "; exit 0; }\nif [ \"$1 $2\" = \"-m venv\" ]; then\n  mkdir -p \"$4/bin\"\n  cp " +
                                venv_python + " \"$4/bin/python\"\nfi\nexit 0\n");
}

// Runs a preparation that ends in the model set-up (the stand-ins answer nothing there).
void prepare_environment(SetupRig& rig, const PreparationSettings& settings) {
    auto r = prepare_auto_tag_environment(*rig.state, settings);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "python_worker_unexpected_exit");
}

}  // namespace

// A stop or exit between making the environment and putting pip into it leaves an
// interpreter without pip; the next preparation makes the environment again.
// A Python found first (another install ahead on PATH) without the packages does not make the
// environment while a later candidate has them all; the choice is named in the log.
TEST(EnvironmentPreparation, TheInterpreterThatHasThePackagesMakesTheEnvironment) {
    SetupRig rig;
    auto settings = rig.settings();
    const std::string bare = stand_in_python(rig, "python3.12", "3.12", "missing: numpy>=1.24");
    const std::string full = stand_in_python(rig, "python3", "3.11", "satisfied");
    settings.interpreters.candidates = {{bare, {}}, {full, {}}};
    prepare_environment(rig, settings);
    EXPECT_EQ(read_text(rig.layout().environment_origin), "python=" + full + "\nversion=3.11\n");
    const std::string log = log_of(rig, kVenvLog);
    EXPECT_EQ(log.substr(0, log.find('\n')), "[auto-tags] the environment is made with " + full +
                                                 " (Python 3.11), whose packages satisfy requirements.txt");
}

TEST(EnvironmentPreparation, AnUnfinishedEnvironmentIsMadeAgain) {
    SetupRig rig;
    const AutoTagLayout& layout = rig.layout();
    auto settings = rig.settings();
    const std::string python = stand_in_python(rig, "python3", "3.11");
    settings.interpreters.candidates = {{python, {}}};
    write_file(layout.interpreter, "#!/bin/sh\nexit 0\n");
    fs::permissions(layout.interpreter, fs::perms::owner_all);
    write_file(layout.runtime_dir + "/left-over", "x");

    prepare_environment(rig, settings);
    EXPECT_FALSE(fs::exists(layout.runtime_dir + "/left-over"));
    EXPECT_TRUE(fs::is_regular_file(layout.pip));
    EXPECT_EQ(read_text(layout.environment_origin), "python=" + python + "\nversion=3.11\n");
    EXPECT_NE(read_text(rig.dir.file("python.log")).find("python3 -m venv --system-site-packages"), std::string::npos);

    // Finished now: the next preparation keeps it.
    fs::remove(rig.dir.file("python.log"));
    remove_logs(rig);
    prepare_environment(rig, settings);
    EXPECT_FALSE(log_exists(rig, kVenvLog));
    EXPECT_EQ(read_text(rig.dir.file("python.log")).find("-m venv"), std::string::npos);

    // Without its pip it is not finished either.
    fs::remove(layout.pip);
    prepare_environment(rig, settings);
    EXPECT_TRUE(log_exists(rig, kVenvLog));
    EXPECT_TRUE(fs::is_regular_file(layout.pip));
}

// The environment records the interpreter that made it; when the search picks another
// (ORMELA_AUTO_TAG_PYTHON set afterwards, another Python first on PATH), it is made again
// on that one and its requirements installed again. pip is asked for no particular index.
TEST(EnvironmentPreparation, AnotherInterpreterMakesTheEnvironmentAgain) {
    SetupRig rig;
    const AutoTagLayout& layout = rig.layout();
    kestil::testing::ScopedEnv no_index("PIP_NO_INDEX", std::nullopt);
    auto settings = preparation_settings_from_environment();
    settings.gpu = rig.settings().gpu;
    const std::string first = stand_in_python(rig, "python3.12", "3.12");
    const std::string second = stand_in_python(rig, "python3", "3.11");

    settings.interpreters.candidates = {{first, {}}};
    prepare_environment(rig, settings);
    EXPECT_EQ(read_text(layout.environment_origin), "python=" + first + "\nversion=3.12\n");
    EXPECT_EQ(read_text(layout.environment_marker), environment_stamp(read_text(layout.requirements)));
    const std::string log = read_text(rig.dir.file("python.log"));
    EXPECT_NE(log.find("env -m pip install -r " + layout.requirements + " index=\n"), std::string::npos) << log;

    fs::remove(rig.dir.file("python.log"));
    remove_logs(rig);
    settings.interpreters.candidates = {{second, {}}};
    prepare_environment(rig, settings);
    EXPECT_EQ(read_text(layout.environment_origin), "python=" + second + "\nversion=3.11\n");
    EXPECT_NE(read_text(rig.dir.file("python.log")).find("python3 -m venv"), std::string::npos);
    EXPECT_TRUE(log_exists(rig, kDependenciesLog));

    // The same interpreter again: nothing is made or installed.
    remove_logs(rig);
    prepare_environment(rig, settings);
    EXPECT_FALSE(log_exists(rig, kVenvLog));
    EXPECT_FALSE(log_exists(rig, kDependenciesLog));
}
