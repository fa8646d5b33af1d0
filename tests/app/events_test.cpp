// Event names and payloads as the page receives them, byte for byte; the shared reply
// records; the word readers and the failure messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/dispatch/binary_reply.h"
#include "app/events/emit.h"
#include "app/events/messages.h"
#include "app/scanning/hub_scan_events.h"
#include "common/i18n.h"
#include "common/poison_mutex.h"
#include "platform/shell/stream_event_hub.h"
#include "tests/app/fakes.h"

using namespace kestil;
using namespace kestil::app;
using kestil::testing::RecordingEvents;
using nlohmann::json;

namespace {
using Sent = std::vector<std::pair<std::string, std::string>>;
}

// The emitters run in a fixed order and the sink records every name and payload as text. The
// expected list follows the same order, so a new call needs its entry at the matching place.
TEST(Events, EmittersSendTheirNameAndCompactPayload) {
    RecordingEvents sink;
    EventHub hub;
    hub.attach(&sink);
    EXPECT_TRUE(emit_scan_failure(hub, {"/photos", ScanFailureKind::Scan, "disk \"gone\""}).ok());
    // A root that contains a comma and a space stays one string and is not split into two.
    EXPECT_TRUE(emit_scan_failure(hub, {"/a, /b", ScanFailureKind::Watch, "m"}).ok());
    // A status with no update yet still carries all its keys: the absent values are written as
    // null, and the downloaded bytes as 0.
    EXPECT_TRUE(emit_update_status(hub, update::initial_update_status("1.2.0")).ok());
    EXPECT_TRUE(emit_update_status(hub, {update::UpdatePhase::Downloading, "1.2.0", "1.3.0", "notes\nline", 1024, 4096,
                                         "e"})
                    .ok());
    // An event without data has the payload null, not an empty string.
    EXPECT_TRUE(emit_update_shutdown_ready(hub).ok());
    EXPECT_TRUE(emit_shutdown_progress(hub, {ShutdownPhase::Stopping, std::nullopt}).ok());
    EXPECT_TRUE(emit_shutdown_progress(hub, {ShutdownPhase::Error, "Could not finish."}).ok());
    EXPECT_TRUE(emit_worker_pause_status(hub, {7, WorkerPhase::Running, WorkerPhase::Paused}).ok());
    // The largest 64-bit revision has to appear with all its digits. Passing it through a signed
    // number or a double would change it.
    EXPECT_TRUE(emit_worker_pause_status(hub, {std::numeric_limits<std::uint64_t>::max(), WorkerPhase::Pausing,
                                               WorkerPhase::Running})
                    .ok());
    EXPECT_TRUE(emit_fast_index_changed(hub, {true, false, true, std::nullopt}).ok());
    EXPECT_TRUE(emit_fast_index_changed(hub, {false, true, false, "msg"}).ok());
    EXPECT_TRUE(emit_flag_event(hub, "library-changed").ok());
    EXPECT_TRUE(emit_flag_event(hub, kThumbnailCacheCleared).ok());

    // Payloads are compared as text, so the order of the keys, the missing spaces and the escaping
    // of quotes and line breaks are all part of what is checked.
    const Sent expected = {
        {"scan-failure", R"({"root":"/photos","kind":"scan","message":"disk \"gone\""})"},
        {"scan-failure", R"({"root":"/a, /b","kind":"watch","message":"m"})"},
        {"update-status",
         R"({"phase":"idle","currentVersion":"1.2.0","version":null,"notes":null,"downloadedBytes":0,"totalBytes":null,"error":null})"},
        {"update-status",
         R"({"phase":"downloading","currentVersion":"1.2.0","version":"1.3.0","notes":"notes\nline","downloadedBytes":1024,"totalBytes":4096,"error":"e"})"},
        {"update-shutdown-ready", "null"},
        {"shutdown-progress", R"({"phase":"stopping","message":null})"},
        {"shutdown-progress", R"({"phase":"error","message":"Could not finish."})"},
        {"worker-pause-status", R"({"revision":7,"import":{"phase":"running"},"thumbnails":{"phase":"paused"}})"},
        {"worker-pause-status",
         R"({"revision":18446744073709551615,"import":{"phase":"pausing"},"thumbnails":{"phase":"running"}})"},
        {"fast-index-changed", R"({"available":true,"enabled":false,"enabling":true,"message":null})"},
        {"fast-index-changed", R"({"available":false,"enabled":true,"enabling":false,"message":"msg"})"},
        {"library-changed", "true"},
        {"thumbnail-cache-cleared", "true"},
    };
    // Comparing the whole list also catches an event that is sent twice or in addition.
    EXPECT_EQ(sink.sent(), expected);
}

TEST(Events, IllegalNamesAndMissingSinkSendNothing) {
    RecordingEvents sink;
    EventHub hub;
    // The name is legal, so the failure comes from the missing sink alone. It is returned as an
    // error, and the event is not kept for later: the final count does not include it.
    EXPECT_FALSE(emit_flag_event(hub, "library-changed").ok());  // no window yet
    hub.attach(&sink);
    // These cover a space, an empty name, a dot, a letter outside ASCII and a line break.
    for (std::string_view bad : {"library changed", "", "a.b", "é", "x\n"})
        EXPECT_FALSE(emit_flag_event(hub, bad).ok()) << bad;
    // Letters of both cases, digits, and the signs - / : _ are accepted.
    for (std::string_view good : {"a-b", "A/b:c_d9"}) EXPECT_TRUE(emit_flag_event(hub, good).ok()) << good;
    EXPECT_EQ(sink.sent().size(), 2u);
    hub.detach();
    // A detached hub behaves like one that never had a sink: a legal name fails and nothing more
    // is recorded.
    EXPECT_FALSE(emit_flag_event(hub, "people-changed").ok());
    EXPECT_EQ(sink.sent().size(), 2u);
}

// The start-up scans end before the page listens: their failures wait for the first stream, in
// the order sent and once; a clean scan of a root, or a clean rescan of a directory, takes back
// the waiting failures below it.
TEST(Events, ScanFailuresWaitForTheFirstListenerUnlessACleanScanAnsweredThem) {
    // Two hubs are in play. This one hands frames to its subscribers and serves as the sink; the
    // other, declared next, is what the emitters and HubScanEvents send through.
    shell::EventHub sink;
    EventHub hub;
    hub.attach(&sink);
    HubScanEvents events(hub);
    // The roots are chosen so that a later clean scan of /p covers this one and /p itself, but
    // neither the empty root nor /q/b.
    events.scan_failure("/p/a", scan::ScanFailureKind::Scan, "sidecar of /p/a");
    events.scan_failure("", scan::ScanFailureKind::Watch, "no watcher");
    events.scan_failure("/q/b", scan::ScanFailureKind::Scan, "sidecar of /q/b");
    events.scan_failure("/p", scan::ScanFailureKind::Watch, "watch /p");
    // The error text marks this scan as failed although it has ended, so the failure waiting for
    // /q/b stays.
    events.scan_progress({"/q", 0, 0, true, "Scan failed"});  // a failed scan answers nothing
    // No error text means a clean scan: the failures of /p/a and /p are taken back.
    events.scan_progress({"/p", 2, 2, true, std::nullopt});
    // Reported after the clean scan, so it is not taken back, although it lies below the same
    // root. Only failures already waiting are removed.
    events.scan_failure("/p/c", scan::ScanFailureKind::Scan, "sidecar of /p/c");  // reported again by that scan
    // A disk back and its root rescanned without error, the rescan quiet: no longer away.
    events.scan_failure("/mnt/usb", scan::ScanFailureKind::Scan, "The disk holding /mnt/usb is not connected");
    events.rescan_succeeded("/mnt/usb");

    // Subscribing is what hands over the waiting failures, so everything above has to happen
    // before it.
    auto first = sink.subscribe();
    std::vector<std::string> frames;
    std::string frame;
    while (first.try_recv(frame) == RecvStatus::Ok) frames.push_back(frame);
    const std::vector<std::string> expected = {
        shell::format_sse_event("scan-failure", R"({"root":"","kind":"watch","message":"no watcher"})"),
        shell::format_sse_event("scan-failure", R"({"root":"/q/b","kind":"scan","message":"sidecar of /q/b"})"),
        shell::format_sse_event("scan-failure", R"({"root":"/p/c","kind":"scan","message":"sidecar of /p/c"})"),
    };
    // Of the six failures reported, three are left: /p/a and /p went with the clean scan, /mnt/usb
    // with the rescan. The rest keep the order in which they were sent.
    EXPECT_EQ(frames, expected);
    // The first subscriber is still alive here. A timeout means that its queue is empty, so the
    // failures were moved to the first one and not copied to both.
    auto second = sink.subscribe();
    EXPECT_EQ(second.try_recv(frame), RecvStatus::Timeout) << "handed to the first listener only";
    hub.detach();
}

TEST(SharedRecords, WritersProduceTheReplyForms) {
    // The second item has a size of -1, which is written as it is and not turned into null. The
    // second group has no items and must still give an empty array.
    std::vector<DuplicateGroup> groups = {
        {5, {{5, "a.jpg", "/p", "/p/a.jpg", 0, 1200, true}, {9, "b.mp4", "/q", "/q/b.mp4", 1, -1, false}}},
        {6, {}},
    };
    EXPECT_EQ(to_json(groups, write_duplicate_groups),
              R"([{"keep_id":5,"items":[{"id":5,"filename":"a.jpg","folder":"/p","path":"/p/a.jpg","kind":0,"size":1200,"has_annotations":true},)"
              R"({"id":9,"filename":"b.mp4","folder":"/q","path":"/q/b.mp4","kind":1,"size":-1,"has_annotations":false}]},)"
              R"({"keep_id":6,"items":[]}])");
    EXPECT_EQ(to_json(std::vector<DuplicateGroup>{}, write_duplicate_groups), "[]");

    // The scores cover three cases. The float 0.1f is written in its short form and not as the
    // longer double it widens to, NaN becomes null because JSON has no such number, and 1.0 keeps
    // its decimal.
    std::vector<AutoTagListItem> tags = {
        {1, "c.dog", "犬", 0.1f, ReviewStatus::Accepted},
        {2, "c.cat", "cat", std::nanf(""), ReviewStatus::Suggested},
        {3, "c.sea", "sea", 1.0f, ReviewStatus::Rejected},
    };
    EXPECT_EQ(to_json(tags, write_auto_tag_list),
              R"([{"media_id":1,"concept_id":"c.dog","label":"犬","score":0.1,"status":"accepted"},)"
              R"({"media_id":2,"concept_id":"c.cat","label":"cat","score":null,"status":"suggested"},)"
              R"({"media_id":3,"concept_id":"c.sea","label":"sea","score":1.0,"status":"rejected"}])");

    // The two field writers are called while the object is open: each adds its own key and array
    // to it and leaves the closing to the caller. An empty list of tags still writes its key, with
    // an empty array.
    JsonWriter w;
    w.begin_object().key("completed").begin_array().integer(3).end_array();
    write_failed_items(w, {{4, "stale", true}, {8, "gone", false}});
    write_media_auto_tags_field(w, {});
    w.end_object();
    EXPECT_EQ(w.str(),
              R"({"completed":[3],"failed":[{"id":4,"message":"stale","alreadyTrashed":true},)"
              R"({"id":8,"message":"gone","alreadyTrashed":false}],"auto_tags":[]})");
}

TEST(WordReaders, AcceptStringsAndSingleNullMemberObjectsOnly) {
    // One text column holds either outcome, so that accepted and refused values can share the
    // table.
    struct Case {
        std::string value;
        std::string result;  // the word's index, or the error text
    };
    // A word may be a string or an object whose single key is the word and whose value is null.
    // The refusals cover wrong case, too few or too many keys, a value that is not null, other
    // JSON types and an unknown word.
    const std::vector<Case> review = {
        {R"("accepted")", "1"},
        {R"({"accepted":null})", "1"},
        {R"("suggested")", "0"},
        {R"("Accepted")", "unknown variant `Accepted`, expected one of `suggested`, `accepted`, `rejected`"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"accepted":null,"rejected":null})", "invalid value: map, expected map with a single key"},
        {R"({"accepted":1})", "invalid type: integer `1`, expected unit"},
        {R"(1)", "invalid type: integer `1`, expected string or map"},
        {R"(null)", "invalid type: null, expected string or map"},
        {R"(["accepted"])", "invalid type: sequence, expected string or map"},
        {R"({"weird":null})", "unknown variant `weird`, expected one of `suggested`, `accepted`, `rejected`"},
    };
    for (const auto& c : review) {
        auto r = visit_review_status(json::parse(c.value));
        // A success is turned into its number for the comparison: "accepted" gives 1 because it
        // comes second, after "suggested" at 0.
        EXPECT_EQ(r.ok() ? std::to_string(static_cast<int>(*r)) : r.error(), c.result) << c.value;
    }
    // The other readers follow the same rules with their own words, and the message lists those in
    // its place.
    auto weekly = read_root_policy(json("weekly"));
    ASSERT_FALSE(weekly.ok());
    EXPECT_EQ(weekly.error(), "unknown variant `weekly`, expected one of `once`, `always`, `excluded`");
    EXPECT_EQ(*read_root_policy(json("excluded")), RootPolicy::Excluded);
    EXPECT_EQ(*visit_export_metadata_mode(json("without_location")), ExportMetadataMode::WithoutLocation);
}

TEST(Messages, FailureTextsFollowTheProcessLocale) {
    // The locale belongs to the whole process, so it is set here and put back at the end for the
    // tests that run after this one.
    ASSERT_TRUE(i18n::set_locale("en").ok());
    EXPECT_EQ(fast_index_fallback_message("E"), "Fast indexing is unavailable. Switched to a regular scan: E");
    PoisonLock state_lock;
    state_lock.poison();
    {
        // The inner scope ends the guard's life before the lock is tried again below. A poisoned
        // lock is still handed out, and the guard reports its state.
        auto guard = state_lock.lock();
        ASSERT_TRUE(guard.poisoned());
        // The expected text names its language explicitly, while the message takes it from the
        // process locale set above.
        EXPECT_EQ(auto_tag_state_unavailable_message(guard), i18n::translate("en", "autoTags.stateUnavailable"));
    }
    // The guard gave the lock back.
    EXPECT_TRUE(state_lock.try_lock().has_value());
    ASSERT_TRUE(i18n::set_locale("ja").ok());
}

TEST(BinaryReply, IdsOutside32BitsFailInsteadOfWrapping) {
    std::string out;
    // The id is written with its lowest byte first, so 0x01020304 becomes 04 03 02 01.
    EXPECT_TRUE(append_u32_id(out, 0x01020304).ok());
    // 4294967295 is the largest value that fits in 32 bits and must still be accepted.
    EXPECT_TRUE(append_u32_id(out, 4294967295LL).ok());
    EXPECT_EQ(out, std::string("\x04\x03\x02\x01\xff\xff\xff\xff", 8));
    // Cut down to 32 bits, 4294967296 would become 0 and -1 would become 4294967295, which is the
    // id of another item. That is why these must fail.
    for (std::int64_t bad : {std::int64_t{4294967296LL}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::max()}) {
        auto r = append_u32_id(out, bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error(), "id " + std::to_string(bad) + " does not fit in the 32-bit reply");
    }
    // The size is still that of the two good ids, four bytes each, so a refused id leaves no
    // partial bytes that would shift the records after it.
    EXPECT_EQ(out.size(), 8u);
}
