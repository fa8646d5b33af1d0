// The auto-tag scan session over real photo files with a stand-in worker: tags and status, what
// a second scan skips, how photos are batched and sent, the label cache's single rebuild, a fatal
// worker reply, files that are missing or no picture, reused embeddings and a worker that does
// not shut down.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "analysis/tags/auto_tag_store.h"
#include "analysis/tags/builtin_catalogue.h"
#include "analysis/tags/pinned_model.h"
#include "analysis/tags/runtime/query_search.h"
#include "analysis/tags/runtime/scan_session.h"
#include "analysis/tags/runtime/worker_slot.h"
#include "common/i18n.h"
#include "library/store/faces/embedding_blob.h"
#include "tests/analysis/runtime/scan_rig.h"

namespace kestil::tags {
namespace {

using testing::kBlue;
using testing::kGreen;
using testing::kRed;
using Tags = std::map<std::int64_t, std::map<std::string, std::string>>;

class ScanSession : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override {
        // Errors inside the Python process do not show in the assertions, so a failed test prints
        // the worker's log.
        if (HasFailure()) std::cerr << "worker.log:\n" << testing::read_text(rig.state->layout.worker_log);
        ASSERT_TRUE(i18n::set_locale("ja").ok());
    }

    // The image counts of the image requests, in order.
    std::vector<std::size_t> image_requests() {
        // A bytes request counts as many images as it has lengths, and a path request carries one.
        std::vector<std::size_t> out;
        for (const auto& r : rig.requests()) {
            if (r["type"] == "images_bytes") out.push_back(r["lengths"].size());
            if (r["type"] == "image") out.push_back(1);
        }
        return out;
    }

    testing::ScanRig rig;
};

TEST_F(ScanSession, TagsEachColourSavesTheSidecarAndASecondScanStartsNoWorker) {
    rig.photo(1, kRed);
    rig.photo(2, kBlue);
    rig.photo(3, kGreen);
    rig.photo(4, kRed, 1);  // a video: not a photo to tag
    // The repeated 1, the video 4 and the unknown 99 drop out, which leaves a total of three
    // photos.
    rig.run({3, 1, 2, 1, 4, 99});

    EXPECT_EQ(rig.tags(), (Tags{{1, {{"red", "suggested"}}}, {2, {{"blue", "suggested"}}}, {3, {{"green", "suggested"}}}}));
    AutoTagStatus s = rig.status();
    EXPECT_EQ(s.message, "Tagging is complete");
    EXPECT_EQ(std::tie(s.done, s.total, s.failed, s.skipped, s.not_image), std::make_tuple(3u, 3u, 0u, 0u, 0u));
    EXPECT_FALSE(s.running);
    EXPECT_FALSE(s.current_file.has_value());
    EXPECT_EQ(s.device, "cpu");
    // One worker: ready, labels, one image at a time on the CPU, shutdown.
    EXPECT_EQ(rig.request_types(), (std::vector<std::string>{"labels", "images_bytes", "images_bytes", "images_bytes", "shutdown"}));
    const auto labels = rig.requests().front();
    EXPECT_EQ(labels["vocab_rev"], 6);
    EXPECT_EQ(labels["locale"], "ja");
    EXPECT_EQ(labels["prompt_version"], "ja-photo-classification-v1");
    EXPECT_EQ(labels["model_revision"], std::string(kModelRevision));
    // The log holds the number of labels, so this compares two counts.
    EXPECT_EQ(labels["labels"], concept_catalogue().automatic_count());
    EXPECT_EQ(labels["cache_path"], rig.dir() + "/auto-tags/text-embeddings.bin");
    EXPECT_NE(testing::read_text(rig.folder() + "/.ormela-vesk.json").find("\"red\""), std::string::npos);

    // The photos are finished and still count as done. The log was not cleared, so an unchanged
    // five requests means that no second worker was asked for anything.
    rig.run({1, 2, 3});
    s = rig.status();
    EXPECT_EQ(std::tie(s.done, s.total), std::make_tuple(3u, 3u));
    EXPECT_EQ(s.message, "Tagging is complete");
    EXPECT_EQ(rig.requests().size(), 5u) << "no worker for photos that are done";
}

TEST_F(ScanSession, PhotosGoInBatchesAsTheWorkerDeclares) {
    struct Case {
        nlohmann::json config;
        bool bytes;
        std::vector<std::size_t> batches;
    };
    // Nine photos make the remainder visible: a declared 16 is cut to 8 and gives 8 and 1, while 4
    // gives 4, 4 and 1. The CPU, a declared 0, the single-image protocol and the file transport
    // each fall back to one photo per request.
    const Case cases[] = {
        {{{"device", "cpu"}, {"batch", 4}}, true, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {{{"device", "cuda"}, {"batch", 16}}, true, {8, 1}},
        {{{"device", "cuda"}, {"batch", 4}}, true, {4, 4, 1}},
        {{{"device", "cuda"}, {"batch", 0}}, true, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {{{"device", "cuda"}, {"batch", 4}, {"protocol", "single-image-v1"}}, true, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {{{"device", "cuda"}, {"batch", 4}}, false, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (std::int64_t id = 1; id <= 9; ++id) rig.photo(id, id % 2 ? kRed : kBlue);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.dump() + (c.bytes ? " bytes" : " file"));
        // Removes both the finished state and the stored embeddings; without this the later cases
        // would send no images.
        rig.exec("DELETE FROM auto_tag_scan");
        rig.clear_requests();
        rig.configure(c.config);
        rig.run({1, 2, 3, 4, 5, 6, 7, 8, 9}, c.bytes);
        EXPECT_EQ(image_requests(), c.batches);
        EXPECT_EQ(rig.status().message, "Tagging is complete");
        EXPECT_EQ(rig.status().done, 9u);
        EXPECT_EQ(rig.tags().size(), 9u);
    }
    // The file transport leaves no temporary file behind.
    EXPECT_TRUE(std::filesystem::is_empty(rig.dir() + "/auto-tags/working"));
}

TEST_F(ScanSession, AStaleLabelCacheIsRebuiltOnceAndAStaleRebuildEndsTheScan) {
    rig.photo(1, kRed);
    rig.configure({{"labels", "stale_once"}});
    rig.run({1});
    auto labels = rig.requests();
    ASSERT_GE(labels.size(), 2u);
    // The first request leaves the field out rather than sending false.
    EXPECT_FALSE(labels[0].contains("force_rebuild"));
    EXPECT_EQ(labels[1]["type"], "labels");
    EXPECT_EQ(labels[1]["force_rebuild"], true);
    EXPECT_EQ(rig.tags(), (Tags{{1, {{"red", "suggested"}}}}));

    // The photo was finished by the first scan and must be due again for the second to start a
    // worker.
    rig.exec("DELETE FROM auto_tag_scan");
    rig.clear_requests();
    rig.configure({{"labels", "stale_always"}});
    rig.run({1});
    // The second mismatch ends the scan: no third labels request, no image and no shutdown
    // request.
    EXPECT_EQ(rig.request_types(), (std::vector<std::string>{"labels", "labels"}));
    const AutoTagStatus s = rig.status();
    EXPECT_EQ(s.failed, 1u);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.message, i18n::tr("autoTags.genericFailure"));
}

TEST_F(ScanSession, LabelEmbeddingsSentInTheReplyAreUsedAsTheyAre) {
    rig.photo(1, kBlue);
    rig.configure({{"labels", "embeddings"}});
    rig.run({1});
    EXPECT_EQ(rig.tags(), (Tags{{1, {{"blue", "suggested"}}}}));
    EXPECT_EQ(rig.request_types(), (std::vector<std::string>{"labels", "images_bytes", "shutdown"}));
}

TEST_F(ScanSession, AFatalReplyKeepsWhatWasSavedAndEndsWithTheWorkersError) {
    rig.photo(1, kRed);
    rig.photo(2, kBlue);
    rig.photo(3, kGreen);
    // The CPU takes one photo per request, so the second request is photo 2. Photo 1 is already
    // saved by then, and photo 3 is not sent.
    rig.configure({{"fatal_at", 2}});
    rig.run({1, 2, 3});
    EXPECT_EQ(rig.tags(), (Tags{{1, {{"red", "suggested"}}}}));
    const AutoTagStatus s = rig.status();
    // Only photo 1 counts as done. The one failure stands for the ended scan, as photo 2 has no
    // scan row.
    EXPECT_EQ(s.done, 1u);
    EXPECT_EQ(s.failed, 1u);
    // "fatal_python_worker:auto-tag-error:memory" is sorted as a whole, which makes it a generic failure.
    EXPECT_EQ(s.message, i18n::tr("autoTags.genericFailure"));
    EXPECT_FALSE(rig.scan_state(2).has_value()) << "a fatal batch books nothing";
    // The sidecar of the saved photo was written before the scan ended.
    EXPECT_NE(testing::read_text(rig.folder() + "/.ormela-vesk.json").find("\"red\""), std::string::npos);
}

TEST_F(ScanSession, MissingFilesAreSkippedAndAPageUnderAPhotosNameIsNotAnalysedAgain) {
    rig.photo(1, kRed);
    // The name ends in .jpg, but the content is a web page, so the decision rests on the bytes.
    rig.file(2, "<!DOCTYPE html><html><body>saved page</body></html>");
    rig.photo(3, kGreen);
    // The library row stays, so the scan still counts the photo and finds the file gone.
    std::filesystem::remove(rig.path("p3.jpg"));
    rig.run({1, 2, 3});
    AutoTagStatus s = rig.status();
    // Done includes all three: one tagged, one skipped, one not an image. Neither of the last two
    // is a failure.
    EXPECT_EQ(std::tie(s.done, s.failed, s.skipped, s.not_image), std::make_tuple(3u, 0u, 1u, 1u));
    EXPECT_EQ(s.message, i18n::tr("autoTags.scanSkipped", {{"count", "1"}}) + "\n" +
                             i18n::tr("autoTags.notImagesSkipped", {{"count", "1"}}));
    EXPECT_EQ(rig.scan_state(2), "error:photo_not_image_html");
    // Without a row the missing photo stays due, so it is picked up once its file is back.
    EXPECT_FALSE(rig.scan_state(3).has_value());

    rig.clear_requests();
    rig.run({1, 2, 3});
    s = rig.status();
    // The second scan reports the same counts although it sends no image: the page is counted from
    // its stored row, and the missing file is looked for again.
    EXPECT_EQ(std::tie(s.total, s.skipped, s.not_image), std::make_tuple(3u, 1u, 1u));
    EXPECT_EQ(image_requests(), std::vector<std::size_t>{}) << "only the missing file was tried again";
}

TEST_F(ScanSession, ADamagedPhotoFailsAndIsTriedAgainNextTime) {
    rig.photo(1, kRed);
    // The first four bytes are those of a JPEG and the other 200 are filler, so the file passes as
    // a picture but cannot be decoded. The explicit length gives exactly those four bytes.
    rig.file(2, std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, 'x'));
    rig.run({1, 2});
    AutoTagStatus s = rig.status();
    EXPECT_EQ(std::tie(s.done, s.failed), std::make_tuple(2u, 1u));
    EXPECT_EQ(s.message, i18n::tr("autoTags.scanFailures", {{"count", "1"}}));
    ASSERT_TRUE(rig.scan_state(2).has_value());
    // Only the prefix is fixed; the rest is the detail of the particular error.
    EXPECT_TRUE(rig.scan_state(2)->starts_with("error:photo_preview_create_failed: ")) << *rig.scan_state(2);
    // Unlike the web page above, a damaged photo is due again and fails a second time.
    rig.run({1, 2});
    EXPECT_EQ(rig.status().failed, 1u) << "an error row is not a finished scan";
}

TEST_F(ScanSession, AStoredEmbeddingOfTheModelIsRankedAgainWithoutTheWorker) {
    rig.photo(1, kRed);
    // A complete scan under the pinned model but an older vocabulary: the photo is due again, its
    // embedding is not.
    std::vector<float> green(768, 0.0f);
    // The stored vector points to green while the file is red, so a green tag proves that the
    // stored vector was ranked and the picture was not read again.
    green[2] = 1.0f;
    const auto blob = store::faces::embedding_to_blob(green);
    // Size and time are copied from the media row, so the stored scan fits the file. Vocabulary 5
    // is behind the 6 that the labels request carries, which makes the photo due.
    auto st = rig.lib().prepare(
        "INSERT INTO auto_tag_scan(media_id,size,mtime_ns,model_key,vocab_rev,state,embedding) "
        "SELECT id,size,mtime_ns,?1,5,'complete',?2 FROM media WHERE id=1");
    st->bind(1, kModelKey).bind_blob(2, blob.data(), blob.size());
    ASSERT_TRUE(st->run().ok());
    rig.run({1});
    EXPECT_EQ(rig.tags(), (Tags{{1, {{"green", "suggested"}}}}));
    // Only image requests are ruled out here; the labels may still be asked for.
    EXPECT_EQ(image_requests(), std::vector<std::size_t>{});
}

TEST_F(ScanSession, AWorkerThatDoesNotExitAfterTheShutdownFailsTheScanButKeepsItsResults) {
    rig.photo(1, kRed);
    rig.configure({{"hang_on_shutdown", true}});
    rig.run({1});
    EXPECT_EQ(rig.tags(), (Tags{{1, {{"red", "suggested"}}}}));
    // The tag was saved before the shutdown, so the failure belongs to the scan and not to the
    // photo.
    EXPECT_EQ(rig.status().failed, 1u);
    EXPECT_EQ(rig.status().message, i18n::tr("autoTags.genericFailure"));
}

TEST_F(ScanSession, AReadyLineOfAnotherRevisionEndsTheScanBeforeAnyRequest) {
    rig.photo(1, kRed);
    rig.configure({{"revision", "914f7f89142e33e77833254d9c9b90c3cef7303c"}});
    rig.run({1});
    EXPECT_EQ(rig.request_types(), std::vector<std::string>{});
    EXPECT_EQ(rig.status().failed, 1u);
    EXPECT_TRUE(rig.tags().empty());
}

class SemanticSearchRuntime : public ScanSession {
protected:
    Result<std::vector<SemanticSearchHit>> search(std::string_view query) {
        // The settings come from a callback, so the provider asks the rig for them when it needs
        // them. Each search builds its own provider on the shared state.
        RuntimeQueryEmbeddings provider(rig.state, [this] { return rig.settings(); });
        return run_semantic_search(provider, rig.paths().library_db, query);
    }
    std::vector<std::int64_t> ids(const std::vector<SemanticSearchHit>& hits) {
        std::vector<std::int64_t> out;
        for (const auto& h : hits) out.push_back(h.media_id);
        return out;
    }
};

// The search's outcome is its reply: the status it borrowed tells of the latest scan again.
TEST_F(SemanticSearchRuntime, FindsThePhotosOfAColourFirstAndLeavesTheScansStatus) {
    rig.photo(1, kRed);
    rig.photo(2, kBlue);
    rig.photo(3, kRed);
    rig.run({1, 2, 3});
    // A scan does not set ready, and a search is refused without it.
    rig.state->status.lock()->ready = true;
    // Kept to show later that the searches put back each field they borrowed.
    const AutoTagStatus scanned = rig.status();
    ASSERT_EQ(scanned.done, 3u);
    ASSERT_TRUE(scanned.message.has_value());

    auto hits = search("  red\n");
    ASSERT_TRUE(hits.ok()) << hits.error();
    ASSERT_EQ(hits->size(), 3u);
    // Both red photos have the same vector and so the same score; the set leaves their order open.
    // The blue photo is at a right angle to the query and still comes back, as the last hit.
    EXPECT_EQ(std::set<std::int64_t>({(*hits)[0].media_id, (*hits)[1].media_id}), (std::set<std::int64_t>{1, 3}));
    EXPECT_EQ((*hits)[2].media_id, 2);
    EXPECT_GT((*hits)[0].score, 0.99f);
    EXPECT_EQ(rig.status(), scanned);
    EXPECT_EQ(rig.request_types().back(), "shutdown");

    // A changed file drops out of the hits.
    std::ofstream(rig.path("p3.jpg"), std::ios::app) << "more";
    hits = search("赤");
    ASSERT_TRUE(hits.ok());
    EXPECT_EQ(ids(*hits), (std::vector<std::int64_t>{1, 2}));

    // An embedding of the wrong width finds nothing, and that is no failure.
    rig.configure({{"query_width", 767}});
    hits = search("red");
    ASSERT_TRUE(hits.ok());
    EXPECT_TRUE(hits->empty());
    EXPECT_EQ(rig.status(), scanned);
}

TEST_F(SemanticSearchRuntime, IsRefusedWithoutAModelOrWhileOtherWorkRuns) {
    EXPECT_EQ(search("red").error(), i18n::tr("autoTags.searchModelRequired"));
    // Each step changes one condition and leaves the others, so the answers show which check comes
    // first.
    rig.state->status.lock()->ready = true;
    rig.state->status.lock()->running = true;
    EXPECT_EQ(search("red").error(), i18n::tr("autoTags.searchBusy"));
    // The running flag is still set, so a blank query is refused before the check for other work.
    EXPECT_EQ(search("   ").error(), i18n::tr("autoTags.queryLength"));
    rig.state->status.lock()->running = false;
    rig.state->shutting_down.store(true);
    EXPECT_EQ(search("red").error(), i18n::tr("autoTags.genericFailure"));
    // No refused search reached a worker.
    EXPECT_EQ(rig.request_types(), std::vector<std::string>{});
}

TEST_F(SemanticSearchRuntime, AWorkerThatCannotStartFailsTheSearchWithAMessage) {
    rig.state->status.lock()->ready = true;
    // The interpreter does not exist, so the failure comes at the start of the process and not
    // from a reply.
    RuntimeQueryEmbeddings provider(rig.state, [] { return ScanSettings{"/nonexistent/python", "cpu", true}; });
    auto hits = run_semantic_search(provider, rig.paths().library_db, "red");
    ASSERT_FALSE(hits.ok());
    EXPECT_EQ(hits.error(), i18n::tr("autoTags.genericFailure"));
    // The search claims the status while it works and has to give it back on failure too;
    // otherwise later scans and searches would be refused as busy.
    EXPECT_FALSE(rig.status().running);
    EXPECT_EQ(rig.status().message, std::nullopt) << "the failure is the search's reply, not a line of the tagging view";
}

// Reads the process state from /proc, so it works on Linux only. The state letter stands two
// places after the bracket that closes the program name: in "42 (python3) S 1" the bracket is at
// index 11 and S at 13. The search runs from the end because the name itself may contain brackets.
// A process in state Z has exited and only waits to be collected, so it counts as gone.
bool pid_alive(long pid) {
    if (pid <= 0) return false;
    const std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// A worker that stops reading and answering after its ready line: the request it does not
// take and the reply it does not give are given up at the reply limit; the scan ends
// failed and the worker is ended.
TEST_F(ScanSession, AWorkerThatStopsAnsweringEndsTheScanAtTheReplyLimit) {
    rig.photo(1, kRed);
    rig.configure({{"silent_after_ready", true}});
    auto settings = rig.settings();
    // A short limit keeps the test quick; the 20 seconds allowed below leave ample room for a slow
    // start.
    settings.reply_limit = std::chrono::milliseconds(1500);
    std::atomic<bool> ended{false};
    // The scan has its own thread so that the test can give up on it. The checks before the join
    // must not leave the test early, because destroying a thread that was not joined ends the
    // program.
    std::thread scan([&] {
        run_auto_tag_scan(*rig.state, {1}, settings);
        ended = true;
    });
    const bool in_time = testing::eventually([&] { return ended.load(); }, std::chrono::seconds(20));
    if (!in_time) rig.state->stop_requested.store(true);  // lets the test end when the limit is not kept
    scan.join();
    EXPECT_TRUE(in_time);
    EXPECT_FALSE(rig.status().running);
    EXPECT_EQ(rig.status().failed, 1u);
    EXPECT_EQ(rig.status().message, i18n::tr("autoTags.genericFailure"));
    // The slot for the current process must be empty again, or a later stop would act on a worker
    // that is gone.
    EXPECT_FALSE(rig.state->current_process.lock()->has_value());
    EXPECT_EQ(testing::processes_running(rig.state->layout.worker_script), 0);
}

// A worker that leaves its process group (a new session, its starter gone) and then hangs:
// a stop ends the scan at once and the worker with it.
TEST_F(ScanSession, AStopEndsAWorkerThatLeftItsProcessGroup) {
    rig.photo(1, kRed);
    // The starter forks and exits, and the child moves to a new session, so a signal to the
    // original process group does not reach it. It then sleeps at the first image.
    rig.configure({{"daemonize", true}, {"hang_at", 1}});
    std::thread scan([&] { rig.run({1}); });
    const std::string pid_file = std::filesystem::path(rig.state->layout.worker_script).parent_path() / "daemon.pid";
    ASSERT_TRUE(testing::eventually([&] { return rig.request_types().size() >= 2; }, std::chrono::seconds(30)));
    const long daemon = std::stol(testing::read_text(pid_file));
    ASSERT_TRUE(pid_alive(daemon));
    const auto stopped_at = std::chrono::steady_clock::now();
    // The flag is set before the process is ended, so the scan already finds the stop when its
    // worker disappears.
    rig.state->stop_requested.store(true);
    end_current_process(*rig.state);
    scan.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(3));
    EXPECT_FALSE(rig.status().running);
    // A killed process can take a moment to disappear, so this is polled.
    EXPECT_TRUE(testing::eventually([&] { return !pid_alive(daemon); }, std::chrono::seconds(3)));
}

}  // namespace
}  // namespace kestil::tags
