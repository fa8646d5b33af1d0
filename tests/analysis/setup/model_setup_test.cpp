// The model set-up against stand-in prepare-mode workers: progress lines into the status,
// the report's check per flavour, the model-ready marker, and the run's failures.
#include <gtest/gtest.h>

#include <thread>

#include "analysis/tags/runtime/worker_replies.h"
#include "analysis/tags/runtime/worker_slot.h"
#include "analysis/tags/setup/environment_stamp.h"
#include "analysis/tags/setup/model_ready_marker.h"
#include "analysis/tags/setup/model_setup.h"
#include "common/i18n.h"
#include "tests/support/auto_tags/setup_rig.h"

using namespace kestil;
using namespace kestil::tags;
using kestil::testing::eventually;
using kestil::testing::read_text;
using kestil::testing::test_python;
using kestil::testing::WorkerRig;
using kestil::testing::write_file;
using nlohmann::json;

namespace {

// Expected messages such as "Checking the model" are English text, so SetUp selects "en" first.
// TearDown selects "ja" again so that a later test in the same program does not inherit English.
class ModelSetup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { ASSERT_TRUE(i18n::set_locale("ja").ok()); }
};

const std::string kPrepared =
    R"({"type": "prepared", "revision": "914f7f89142e33e77833254d9c9b90c3cef7303b", "image_dimensions": 768,
        "device": "cpu", "dtype": "float32", "image_batch_size": 1, "batch_protocol": "images-bytes-v1"})";

// Returns a copy taken under the lock. The temporary lock ends with the statement, so the next
// line can be applied while the test still holds its earlier snapshot.
AutoTagStatus status_of(AutoTagRuntimeState& state) { return *state.status.lock(); }

}  // namespace

TEST_F(ModelSetup, StageLinesBecomeTheStagesThePageShows) {
    WorkerRig rig("");
    AutoTagRuntimeState& state = *rig.state;
    auto apply = [&](const char* line) { return apply_model_setup_line(state, json::parse(line)).kind; };

    EXPECT_EQ(apply(R"({"type":"stage","stage":"smoke_test"})"), SetupLine::Kind::Progress);
    auto s = status_of(state);
    EXPECT_EQ(s.prepare_stage, "smoke_test");
    EXPECT_EQ(s.prepare_done, 0u);
    EXPECT_EQ(s.message, "Checking the model");

    // A stage the page has no text for, a missing name and a name of the wrong type all still
    // count as progress. None may disturb the status, which is why the whole snapshot is compared
    // below and not single fields.
    EXPECT_EQ(apply(R"({"type":"stage","stage":"device_ready","device":"cpu"})"), SetupLine::Kind::Progress);
    EXPECT_EQ(apply(R"({"type":"stage"})"), SetupLine::Kind::Progress);
    EXPECT_EQ(apply(R"({"type":"stage","stage":7})"), SetupLine::Kind::Progress);
    EXPECT_EQ(status_of(state), s);

    // The first count of a stage passes the throttle (the last report is long enough ago).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The worker's stage name is not shown as it stands: "download" becomes "model_download" in
    // the status, while "smoke_test" above keeps its name.
    apply(R"({"type":"stage","stage":"download","done":1000,"total":2000,"unit":"bytes"})");
    s = status_of(state);
    EXPECT_EQ(s.prepare_stage, "model_download");
    EXPECT_EQ(s.prepare_done, 1000u);
    EXPECT_EQ(s.prepare_total, 2000u);
    EXPECT_EQ(s.prepare_unit, "bytes");
    EXPECT_EQ(s.message, "Checking the model");  // a line with a count leaves the message
    // Counts in quick succession are thinned out; the end of the stage always shows.
    apply(R"({"type":"stage","stage":"download","done":1500,"total":2000,"unit":"bytes"})");
    // The 1500 comes right after the 1000, so it is dropped and the status stays at 1000. The 2000
    // comes just as soon but equals its total, so it passes the throttle.
    EXPECT_EQ(status_of(state).prepare_done, 1000u);
    apply(R"({"type":"stage","stage":"download","done":2000,"total":2000,"unit":"bytes"})");
    EXPECT_EQ(status_of(state).prepare_done, 2000u);

    // The same stage without a count is what changes the message, so the text moves on from
    // "Checking the model" only here.
    apply(R"({"type":"stage","stage":"download"})");
    EXPECT_EQ(status_of(state).message, "Downloading the model");
    apply(R"({"type":"stage","stage":"model_reconstruct"})");
    s = status_of(state);
    EXPECT_EQ(s.prepare_stage, "model_reconstruct");
    // The 2000 bytes of the download must not linger as the total of a stage that has sent no
    // count.
    EXPECT_EQ(s.prepare_total, std::nullopt);
    EXPECT_EQ(s.message, "Setting up the model");
    apply(R"({"type":"stage","stage":"model_files","done":5,"total":9,"unit":"bytes"})");
    EXPECT_EQ(status_of(state).prepare_stage, "model_reconstruct");  // no going back once the model is built
}

TEST_F(ModelSetup, ErrorLinesAndLastLines) {
    WorkerRig rig("");
    auto apply = [&](const char* line) { return apply_model_setup_line(*rig.state, json::parse(line)); };
    // The worker's own wording is reduced to a key: a download failure that speaks of a network
    // error becomes "network", and an error line with no message falls back to "generic".
    auto error = apply(R"({"type":"error","message":"model_download_failed: network error: timed out"})");
    EXPECT_EQ(error.kind, SetupLine::Kind::Error);
    EXPECT_EQ(error.error, "auto-tag-error:network");
    EXPECT_EQ(apply(R"({"type":"error"})").error, "auto-tag-error:generic");
    // Whatever is neither a stage nor an error line counts as the last one, even a bare number or
    // an object without a type. Judging its content is left to check_prepared_report.
    EXPECT_EQ(apply(R"({"type":"prepared"})").kind, SetupLine::Kind::Last);
    EXPECT_EQ(apply("42").kind, SetupLine::Kind::Last);
    EXPECT_EQ(apply(R"({"stage":"download"})").kind, SetupLine::Kind::Last);
}

TEST(PreparedReport, IsCheckedAgainstTheFlavour) {
    const json cpu = json::parse(kPrepared);
    // A merge patch removes a key whose patch value is null, so {"dtype", nullptr} builds a report
    // without that field, not one holding null.
    auto with = [&](json patch) {
        json r = cpu;
        r.merge_patch(patch);
        return r;
    };
    // The table fixes the limits per flavour. A cpu report needs batch size 1, while cuda takes 8
    // but refuses 0 and 9, and wants bf16. The value 768.0 is refused although the JSON library
    // compares it equal to 768, so the number's type matters too. A message about memory yields
    // the memory error even when the other fields are right.
    struct Case {
        json report;
        const char* flavour;
        // Empty means that the report is accepted.
        std::optional<std::string> error;
    } cases[] = {
        {cpu, "cpu", std::nullopt},
        {with({{"batch_protocol", nullptr}, {"dtype", nullptr}, {"device", nullptr}}), "cpu", std::nullopt},
        {with({{"image_batch_size", 2}}), "cpu", kSmokeTestInvalid},
        {with({{"device", "cuda"}}), "cpu", kSmokeTestInvalid},
        {with({{"device", "cuda"}, {"dtype", "bf16"}, {"image_batch_size", 8}}), "cuda", std::nullopt},
        {with({{"device", "cuda"}, {"dtype", "bf16"}, {"image_batch_size", 9}}), "cuda", kSmokeTestInvalid},
        {with({{"device", "cuda"}, {"dtype", "bf16"}, {"image_batch_size", 0}}), "cuda", kSmokeTestInvalid},
        {with({{"device", "cuda"}, {"dtype", "float16"}, {"image_batch_size", 4}}), "cuda", kSmokeTestInvalid},
        {with({{"device", "cuda"}, {"dtype", "bf16"}, {"batch_protocol", "single-image-v1"}}), "cuda",
         kSmokeTestInvalid},
        {cpu, "cuda", kSmokeTestInvalid},
        {with({{"revision", "0000"}}), "cpu", kSmokeTestInvalid},
        {with({{"image_dimensions", 767}}), "cpu", kSmokeTestInvalid},
        {with({{"image_dimensions", 768.0}}), "cpu", kSmokeTestInvalid},
        {with({{"type", "ready"}}), "cpu", kSmokeTestInvalid},
        {with({{"message", "CUDA out of memory"}}), "cpu", "auto-tag-error:memory"},
        {json(42), "cpu", kSmokeTestInvalid},
    };
    for (const auto& c : cases) {
        auto checked = check_prepared_report(c.report, c.flavour);
        EXPECT_EQ(checked.ok() ? std::nullopt : std::optional(checked.error()), c.error) << c.report.dump();
    }
    // A report without batch_protocol is accepted for cpu and recorded as "single-image-v1", so
    // the marker has all four settings after the stamp, in a fixed order.
    const auto defaults = check_prepared_report(with({{"batch_protocol", nullptr}}), "cpu").value();
    EXPECT_EQ(model_ready_marker_text("S\n", defaults),
              "S\ndevice=cpu\ndtype=float32\nimage_batch_size=1\nbatch_protocol=single-image-v1\n");
}

TEST(ModelReadyMarker, ChoosesTheScanWorkersDevice) {
    kestil::testing::TempDir dir;
    const AutoTagLayout layout = auto_tag_layout(dir.path(), dir.file("worker.py"));
    using Opt = std::optional<std::string>;
    // A variable spelled exactly "cpu", "cuda" or "auto" wins over the marker; "CUDA" is ignored
    // and the marker decides. From the marker only cpu is taken over, so a recorded cuda still
    // gives "auto". The first device line counts: tpu followed by cpu gives "auto", not "cpu".
    struct Case {
        Opt marker;
        Opt variable;
        const char* device;
    } cases[] = {
        {std::nullopt, std::nullopt, "auto"},
        {"S\ndevice=cpu\ndtype=float32\n", std::nullopt, "cpu"},
        {"S\r\ndevice=cpu\r\n", std::nullopt, "cpu"},
        {"S\ndevice=cuda\n", std::nullopt, "auto"},
        {"S\ndevice=tpu\ndevice=cpu\n", std::nullopt, "auto"},
        {"S\ndevice=cpu\n", std::string("cuda"), "cuda"},
        {"S\ndevice=cuda\n", std::string("cpu"), "cpu"},
        {"S\ndevice=cpu\n", std::string("CUDA"), "cpu"},
        {std::nullopt, std::string("auto"), "auto"},
    };
    for (const auto& c : cases) {
        // Each case starts without a marker; otherwise a case that has none would read the file of
        // the case before it.
        std::filesystem::remove(layout.model_marker);
        if (c.marker) write_file(layout.model_marker, *c.marker);
        EXPECT_EQ(read_model_ready_marker(layout, c.variable), c.device) << c.marker.value_or("(none)");
    }
    EXPECT_EQ(marker_device("a\ndevice=cpu\n"), "cpu");
    // The key has to begin the line, so "xdevice=cpu" is not found as a device line.
    EXPECT_EQ(marker_device("a\nxdevice=cpu\n"), std::nullopt);
}

TEST_F(ModelSetup, AReportedModelIsRecordedInTheMarker) {
    // The raw string is split around kPrepared: the first part ends in "send(" and the second
    // starts with the closing bracket, so the script sends the report as a Python dict. The
    // asserts at its top check the arguments and environment; if one fails, the script ends
    // without a report and its traceback shows up in the log printed below.
    WorkerRig rig(R"(
assert sys.argv[1:3] == ["prepare", "--model-dir"], sys.argv
assert os.environ["ORMELA_AUTO_TAG_DEVICE"] == "cpu" and "HF_HUB_OFFLINE" not in os.environ
send({"type": "stage", "stage": "model_files"})
send({"type": "stage", "stage": "device_ready", "device": "cpu"})
send({"type": "stage", "stage": "smoke_test"})
print("diagnostics go to the log", file=sys.stderr)
send()" + kPrepared + R"()
)");
    const std::string stamp = environment_stamp("numpy\n");
    auto done = run_model_setup_process(*rig.state, test_python(), rig.state->layout.model_dir, stamp);
    ASSERT_TRUE(done.ok()) << done.error() << rig.log_text();
    // The stamp passed to the run leads the marker, followed by the settings from the report.
    EXPECT_EQ(read_text(rig.state->layout.model_marker),
              stamp + "device=cpu\ndtype=float32\nimage_batch_size=1\nbatch_protocol=images-bytes-v1\n");
    const auto s = status_of(*rig.state);
    EXPECT_EQ(s.device, "cpu");
    // The final report does not clear the progress: the stage and message of the last stage line
    // remain.
    EXPECT_EQ(s.prepare_stage, "smoke_test");
    EXPECT_EQ(s.message, "Checking the model");
    // A finished run must leave the slot empty, with no ended process in it.
    EXPECT_FALSE(rig.state->current_process.lock()->has_value());
    // Only stderr reaches the log. The protocol lines on stdout would show up in this exact
    // comparison.
    EXPECT_EQ(rig.log_text(), "diagnostics go to the log\n");
}

TEST_F(ModelSetup, FailuresOfTheRun) {
    const std::string stamp = environment_stamp("numpy\n");
    // The first case sends a valid report and then exits with 3, so a good report alone is not
    // enough for a marker. Its script flushes first because os._exit skips Python's own flushing.
    // The stage-only script ends without a last line, which is an unexpected exit, not a bad
    // report.
    struct Case {
        std::string body;
        std::string error;  // "LOG" stands for the worker log's path
    } cases[] = {
        {"send(" + kPrepared + ")\nsys.stdout.flush()\nos._exit(3)\n", "model_setup_process_failed. Log: LOG"},
        {"print('not json', flush=True)\n", "python_worker_response_not_json. Log: LOG"},
        {"send({'type': 'error', 'message': 'model_disk_space: no space left'})\ntime.sleep(60)\n",
         "auto-tag-error:disk_space"},
        {"send({'type': 'stage', 'stage': 'model_files'})\n", "python_worker_unexpected_exit"},
        {"send({'type': 'prepared', 'revision': 'other', 'image_dimensions': 768})\n", kSmokeTestInvalid},
        {"send({'type': 'prepared', 'message': 'Cannot allocate memory'})\n", "auto-tag-error:memory"},
    };
    for (const auto& c : cases) {
        WorkerRig rig(c.body);
        auto failed = run_model_setup_process(*rig.state, test_python(), rig.state->layout.model_dir, stamp);
        std::string expected = c.error;
        // The log path is known only once the rig exists, so it is filled in here. The search is
        // case-sensitive: in "Log: LOG" the label stays and only the second word is replaced.
        if (auto at = expected.find("LOG"); at != std::string::npos) expected.replace(at, 3, rig.state->layout.worker_log);
        ASSERT_FALSE(failed.ok()) << c.body;
        EXPECT_EQ(failed.error(), expected) << c.body;
        EXPECT_FALSE(std::filesystem::exists(rig.state->layout.model_marker)) << c.body;
        // The script of the error case sleeps for 60 seconds after its line. Ending whatever the
        // slot still holds keeps such a worker from outliving its rig.
        end_current_process(*rig.state);
    }
}

TEST_F(ModelSetup, AStopEndsAWorkerThatLingersAfterItsReport) {
    // The worker marks when its report is out, so the stop comes after the report whatever the
    // interpreter's start-up took (a stop before it is another road, cancelled without a report).
    kestil::testing::TempDir marks;
    const std::string reported = marks.file("reported");
    // Dumping the path as JSON gives a quoted and escaped literal that Python reads as well. The
    // sleep keeps the worker alive after its report, so the run is still waiting for the exit when
    // the stop arrives.
    WorkerRig rig("send(" + kPrepared + ")\nopen(" + json(reported).dump() + ", 'w').close()\ntime.sleep(60)\n");
    // The run blocks this thread, so the stop has to come from another one. A mark that does not
    // appear fails the expectation but still leads to the stop, so the run is not left waiting for
    // the full sleep.
    std::thread stopper([&] {
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(reported); }, std::chrono::seconds(60)));
        // The report is read within a poll slice of being written.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rig.state->stop_requested.store(true);
    });
    auto stopped = run_model_setup_process(*rig.state, test_python(), rig.state->layout.model_dir,
                                           environment_stamp(""));
    // Joined before the first ASSERT, because a failed ASSERT returns from the test and destroying
    // a joinable thread terminates the program.
    stopper.join();
    ASSERT_FALSE(stopped.ok());
    // The stop wins over a complete and valid report: the run counts as cancelled and no marker is
    // written.
    EXPECT_EQ(stopped.error(), kSetupCancelled);
    EXPECT_FALSE(rig.state->current_process.lock()->has_value());
    // Looks for the process by its script, since an empty slot alone would not show that the
    // worker has ended.
    EXPECT_EQ(kestil::testing::processes_running(rig.script()), 0);
    EXPECT_FALSE(std::filesystem::exists(rig.state->layout.model_marker));

    // Already stopped: the worker is not started at all.
    EXPECT_EQ(run_model_setup_process(*rig.state, test_python(), rig.state->layout.model_dir, environment_stamp(""))
                  .error(),
              kOperationCancelled);
}
