// The small rules of the auto-tag scan (the margin below the best score, the cut of stored
// failure texts, the batch size a ready line allows, the summary message) and the admission of
// scans and stops.
#include <gtest/gtest.h>

#include <thread>

#include "analysis/tags/control/scan_start.h"
#include "analysis/tags/runtime/auto_tag_runtime.h"
#include "analysis/tags/runtime/scan_worker_start.h"
#include "analysis/tags/runtime/tag_saving.h"
#include "common/i18n.h"
#include "common/utf8.h"
#include "library/schema.h"
#include "tests/support/temp_dir.h"

namespace kestil::tags {
namespace {

// Switches the i18n locale to English for the length of a test and back to Japanese afterwards.
// The tests that compare message texts need it, because the expected texts are English literals or
// come from i18n::tr under the same locale. ScanAdmission builds on it; the plain TEST cases
// compare numbers, ids and error codes and do without it.
class InEnglish : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { ASSERT_TRUE(i18n::set_locale("ja").ok()); }
};

std::vector<std::string> ids_of(const std::vector<ConceptCandidate>& c) {
    std::vector<std::string> out;
    for (const auto& x : c) out.push_back(x.id);
    return out;
}

TEST(BestMargin, KeepsWhatIsWithinTwoHundredthsOfTheBestInSinglePrecision) {
    struct Case {
        std::vector<float> scores;
        std::vector<std::string> kept;
    };
    // In the first case the limit is 0.91 - 0.02 = 0.89, so 0.90 stays and 0.88 goes. A single
    // score is its own best and stays, and an empty list gives an empty list.
    const Case cases[] = {
        {{0.91f, 0.90f, 0.88f}, {"a", "b"}},
        {{0.70f, 0.68f}, {"a", "b"}},  // 0.70f - 0.02f rounds to just below 0.68f
        {{0.91f, 0.89f}, {"a"}},       // and 0.91f - 0.02f just above 0.89f
        {{0.61f}, {"a"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<ConceptCandidate> ranked;
        // The scores stand best first, and each id is the letter of its position, so the kept ids
        // show which positions survived.
        for (std::size_t i = 0; i < c.scores.size(); ++i) ranked.push_back({std::string(1, char('a' + i)), c.scores[i]});
        EXPECT_EQ(ids_of(within_best_margin(ranked)), c.kept) << ::testing::PrintToString(c.scores);
    }
}

TEST(StoredFailureText, IsCutAfterFiveHundredCharactersNotBytes) {
    // Each of these characters takes three bytes in UTF-8: 600 of them are 1800 bytes, and the
    // first 500 are 1500 bytes. A cut at byte 500 would fall inside the 167th character, since 166
    // characters end at byte 498. Text of 500 characters or fewer comes back whole.
    std::string japanese;
    for (int i = 0; i < 600; ++i) japanese += "あ";
    EXPECT_EQ(utf8_first_chars(japanese, 500).size(), 1500u);
    EXPECT_EQ(utf8_first_chars("short", 500), "short");
    EXPECT_EQ(utf8_first_chars(std::string(500, 'x'), 500).size(), 500u);
}

TEST(ReadyLine, TheBatchSizeFollowsDeviceProtocolAndTheWorkersNumber) {
    struct Case {
        const char* device;
        std::optional<std::string> protocol;
        std::uint64_t batch;
        std::uint32_t size;
    };
    // More than one image at a time needs both the cuda device and the images-bytes-v1 protocol.
    // The worker's number is then held between 1 and 8: 16 becomes 8, 0 becomes 1 and 3 stays 3.
    const Case cases[] = {
        {"cpu", "images-bytes-v1", 4, 1},      {"cuda", "images-bytes-v1", 16, 8}, {"cuda", "images-bytes-v1", 0, 1},
        {"cuda", "single-image-v1", 4, 1},     {"cuda", std::nullopt, 4, 1},       {"cuda", "images-bytes-v1", 3, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_batch_size_for(c.device, c.protocol, c.batch), c.size) << c.device << " " << c.batch;

    auto ready = check_worker_ready({{"type", "ready"}, {"revision", "914f7f89142e33e77833254d9c9b90c3cef7303b"},
                                     {"device", "cuda"}, {"batch_protocol", "images-bytes-v1"}, {"image_batch_size", 16}});
    ASSERT_TRUE(ready.ok());
    EXPECT_EQ(ready->device, "cuda");
    // The ready check already applies the batch limit, so the declared 16 arrives as 8.
    EXPECT_EQ(ready->batch_size, 8u);
    // Without a device the worker counts as on the CPU.
    EXPECT_EQ(check_worker_ready({{"type", "ready"}, {"revision", "914f7f89142e33e77833254d9c9b90c3cef7303b"},
                                  {"batch_protocol", "images-bytes-v1"}, {"image_batch_size", 4}})
                  ->batch_size,
              1u);
    // Only the case of the last letter differs from the accepted revision, so the comparison has
    // to be exact.
    auto refused = check_worker_ready({{"type", "ready"}, {"revision", "914f7f89142e33e77833254d9c9b90c3cef7303B"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "auto-tag-error:generic");
    // An error line in place of the ready line is sorted by its message text. The result is an
    // error code, not a text for display, which is why no locale is set here.
    EXPECT_EQ(check_worker_ready({{"type", "error"}, {"message", "CUDA out of memory"}}).error(), "auto-tag-error:memory");
}

TEST_F(InEnglish, TheSummaryNamesFailuresSkipsAndSidecarProblemsOnTheirOwnLines) {
    struct Case {
        std::uint32_t failed, skipped, not_image;
        std::uint64_t sidecar;
        bool stopped;
        Status result;
        std::string message;
        // The function also changes the count: an error result turns 0 failures into 1, but not
        // when the scan was stopped.
        std::uint32_t failed_after;
    };
    const std::string warning2 = i18n::tr("autoTags.sidecarWarning", {{"count", "2"}});
    const std::string html1 = i18n::tr("autoTags.notImagesSkipped", {{"count", "1"}});
    // A stop outranks an error result. Failures and skips share the first line, and the sidecar
    // warning and the not-an-image note follow in that order. The exception is skips with a
    // sidecar problem and no failure, which have one combined text. A sidecar warning on its own
    // replaces the completion message.
    const Case cases[] = {
        {0, 0, 0, 0, false, {}, "Tagging is complete", 0},
        {0, 0, 0, 0, true, {}, i18n::tr("autoTags.scanStopped"), 0},
        {0, 0, 0, 0, true, err("operation_cancelled"), i18n::tr("autoTags.scanStopped"), 0},
        {2, 1, 0, 0, false, {}, i18n::tr("autoTags.scanFailuresAndSkipped", {{"failed", "2"}, {"skipped", "1"}}), 2},
        {0, 3, 0, 0, false, {}, i18n::tr("autoTags.scanSkipped", {{"count", "3"}}), 0},
        {0, 3, 0, 2, false, {}, i18n::tr("autoTags.scanSkippedAndSidecarWarning", {{"skipped", "3"}, {"count", "2"}}), 0},
        {0, 0, 0, 2, false, {}, warning2, 0},
        {1, 0, 1, 2, false, {}, i18n::tr("autoTags.scanFailures", {{"count", "1"}}) + "\n" + warning2 + "\n" + html1, 1},
        {0, 0, 0, 0, false, err("python_worker_shutdown_timeout. Log: /x"), i18n::tr("autoTags.genericFailure"), 1},
        {0, 0, 0, 2, false, err("no space left on device"), i18n::tr("autoTags.diskSpaceError") + "\n" + warning2, 1},
    };
    for (const auto& c : cases) {
        // The call writes its text and count into the status, so each case starts from a fresh
        // one.
        AutoTagStatus s;
        s.failed = c.failed;
        s.skipped = c.skipped;
        s.not_image = c.not_image;
        EXPECT_EQ(scan_summary_message(s, c.sidecar, c.stopped, c.result), c.message);
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(s.failed, c.failed_after);
    }
}

TEST(QueuedIds, NewIdsJoinInTheirOrderAndRepeatsAreDropped) {
    std::vector<std::int64_t> queue{1, 2};
    // 1 and 2 are already queued and the second 3 repeats the first, so only 3 and 4 are appended.
    merge_queued_ids(queue, {2, 3, 3, 1, 4});
    EXPECT_EQ(queue, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(without_repeated_ids({5, 3, 5, 7, 3}), (std::vector<std::int64_t>{5, 3, 7}));
}

// A real runtime over a temporary folder. The interpreter path given to each scan names a file
// that is not created, so a scan that tried to start a worker could not succeed.
class ScanAdmission : public InEnglish {
protected:
    ScanAdmission() {
        AutoTagRuntimeInit init;
        init.layout = auto_tag_layout(dir.path(), dir.file("worker.py"));
        runtime = std::make_shared<AutoTagRuntime>(std::move(init));
    }
    ~ScanAdmission() override {
        // The shutdown signal comes before the joins so that a scan thread still running is told
        // to end. Both happen in the destructor body, while the folder and the runtime still
        // exist.
        runtime->signal_shutdown();
        if (auto threads = runtime->take_threads(); threads.ok())
            for (auto& t : *threads) (void)t.join();
    }
    // The guard is a temporary that lives to the end of the statement, so the whole change is made
    // under the status lock.
    void set(const std::function<void(AutoTagStatus&)>& change) { change(*runtime->state()->status.lock()); }
    AutoTagStatus status() { return runtime->status(); }
    // Gives the refusal text, or nothing when the request was accepted, whether it was started or
    // only queued.
    std::optional<std::string> queue(const std::vector<std::int64_t>& ids) {
        return queue_auto_tag_scan(runtime, ids, ScanSettings{dir.file("no-python"), std::nullopt, true});
    }

    testing::TempDir dir;
    std::shared_ptr<AutoTagRuntime> runtime;
};

TEST_F(ScanAdmission, RefusesInItsOrder) {
    EXPECT_EQ(queue({}), "Select photos to tag");
    EXPECT_EQ(queue({1}), "Prepare the automatic tagging model");
    set([](AutoTagStatus& s) { s.ready = s.running = true; });
    EXPECT_EQ(queue({1}), "Automatic tagging is already running");
    // The status still says ready and running, so the changed answer shows that the shutdown is
    // checked before the running scan.
    runtime->signal_shutdown();
    EXPECT_EQ(queue({1}), i18n::tr("autoTags.genericFailure"));
    EXPECT_EQ(queue({}), "Select photos to tag") << "the empty list is refused before any lock";
    EXPECT_EQ(runtime->recorded_threads(), 0u);
}

TEST_F(ScanAdmission, PhotosAskedForDuringAPreparationWaitForIt) {
    set([](AutoTagStatus& s) {
        s.preparing = true;
        s.current_file = "x.jpg";
        s.message = "preparing";
    });
    // No refusal here means queued: the ids wait in queued_ids and no thread is recorded. The
    // second request adds only 3, since 2 is already waiting.
    EXPECT_EQ(queue({1, 2}), std::nullopt);
    EXPECT_EQ(queue({2, 3}), std::nullopt);
    EXPECT_EQ(*runtime->state()->queued_ids.lock(), (std::vector<std::int64_t>{1, 2, 3}));
    const AutoTagStatus s = status();
    EXPECT_TRUE(s.queued);
    EXPECT_FALSE(s.current_file.has_value());
    EXPECT_EQ(s.message, "preparing");
    EXPECT_EQ(runtime->recorded_threads(), 0u);

    // A successful preparation takes them and starts one scan.
    AutoTagStatus done = status();
    // This works on a copy of the status and of the queue, so the runtime itself stays in
    // preparation and no scan starts.
    auto ids = complete_auto_tag_prepare(done, *runtime->state()->queued_ids.lock());
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_TRUE(done.running);
    EXPECT_EQ(done.message, "Scanning photos");
}

TEST_F(ScanAdmission, AScanOfIdsThatAreNoPhotosEndsCompleteWithoutAWorker) {
    // The library must exist for the scan to read it. It holds no media, so the ids 7 and 8 match
    // nothing.
    ASSERT_TRUE(db::open_library_db(data_paths(dir.path()).library_db).ok());
    set([](AutoTagStatus& s) { s.ready = true; });
    request_auto_tag_stop(*runtime->state());  // nothing runs: the flag waits for the next admission
    EXPECT_TRUE(runtime->state()->stop_requested.load());
    EXPECT_EQ(queue({7, 7, 8}), std::nullopt);
    // Admission clears the old stop; otherwise the new scan would begin already stopped.
    EXPECT_FALSE(runtime->state()->stop_requested.load());
    // Waits up to 500 times 10 ms, about five seconds. The loop ends as soon as running is false,
    // so it relies on admission setting running before it returns.
    for (int i = 0; i < 500 && status().running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const AutoTagStatus s = status();
    EXPECT_FALSE(s.running);
    // The total counts the photos found, not the ids asked for.
    EXPECT_EQ(s.total, 0u);
    EXPECT_EQ(s.message, "Tagging is complete");
}

}  // namespace
}  // namespace kestil::tags
