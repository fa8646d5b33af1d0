// Scan requests on a real scanner channel: de-duplication and journaling of one-time scans,
// refusals, the scanner's bookkeeping and the start-up scans.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/i18n.h"
#include "indexer/scan/scan_requests.h"
#include "scanner_messages.h"
#include "tests/support/temp_dir.h"

namespace kestil::scan {
namespace {

namespace fs = std::filesystem;
using roots::RootPolicy;
using testing::drain;
using Msgs = std::vector<std::string>;

// Drives the request and journal code against a channel whose two ends the test holds, with the
// journal in a temporary directory. enqueue_scan_request and queue_startup_scans put messages in,
// drain takes them out as texts, and finish_once_scan plays the scanner's report of a finished
// scan. The tests follow two sets: the pending keys, which stop a second one-time request while
// the first is still queued, and the journaled keys, which survive a failed scan so that a later
// start can run it again. The journal file is compared as raw text.
std::optional<std::string> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// State for one test. dir is declared first because the journal's path is built from it, and both
// channel ends stay here so that a sent message waits until drain.
struct Requests {
    testing::TempDir dir;
    ScanRequestState state{once_scan_journal_path(dir.path()), {}};
    std::pair<ScannerSender, ScannerReceiver> channel = make_scanner_channel();
    std::atomic<bool> accepting{true};

    Status request(std::string path, RootPolicy policy) {
        return enqueue_scan_request(accepting, state, channel.first, std::move(path), policy);
    }
    RootKeySet pending() { return *state.pending_once_scans.lock(); }
    RootKeySet journaled() { return *state.journal.keys.lock(); }
    std::optional<std::string> journal_file() { return read(state.journal.path); }
};

// The three spellings share the key /r, so only the first reaches the channel, as it was written.
// The pending and journal sets hold that key and not the spelling.
TEST(ScanRequests, OneTimeRequestIsQueuedOnceWhateverTheSpelling) {
    Requests r;
    for (const char* p : {"/r", "/r/", "//r/./"}) ASSERT_TRUE(r.request(p, RootPolicy::Once).ok()) << p;
    ASSERT_TRUE(r.request("/r", RootPolicy::Always).ok());  // a regular scan is never held back
    ASSERT_TRUE(r.request("/r", RootPolicy::Always).ok());
    EXPECT_EQ(drain(r.channel.second), (Msgs{"scan /r once", "scan /r always", "scan /r always"}));
    EXPECT_EQ(r.pending(), (RootKeySet{"/r"}));
    EXPECT_EQ(r.journal_file(), R"({"version":1,"roots":["/r"]})");
    ASSERT_TRUE(r.request("/x", RootPolicy::Excluded).ok());  // sent as is; the scanner ignores it
    EXPECT_EQ(drain(r.channel.second), (Msgs{"scan /x excluded"}));
    EXPECT_EQ(r.journaled(), (RootKeySet{"/r"}));
}

// A failure takes the key out of the pending set only. That frees the root for a new request,
// which a key left pending would hold back, while the journal entry waits for a success.
TEST(ScanRequests, FailedOneTimeScanCanBeRequestedAgainAndSuccessClearsTheJournal) {
    Requests r;
    ASSERT_TRUE(r.request("/r/", RootPolicy::Once).ok());
    ASSERT_TRUE(finish_once_scan(r.state, "/r/", RootPolicy::Once, false).ok());
    EXPECT_TRUE(r.pending().empty());
    EXPECT_EQ(r.journaled(), (RootKeySet{"/r"}));  // the next start runs it again

    ASSERT_TRUE(r.request("/r", RootPolicy::Once).ok());
    EXPECT_EQ(drain(r.channel.second), (Msgs{"scan /r/ once", "scan /r once"}));
    ASSERT_TRUE(finish_once_scan(r.state, "/r", RootPolicy::Once, true).ok());
    EXPECT_TRUE(r.pending().empty());
    EXPECT_TRUE(r.journaled().empty());
    // Removing the last entry deletes the file instead of writing an empty list.
    EXPECT_FALSE(fs::exists(r.state.journal.path));

    // An always scan's end touches neither.
    ASSERT_TRUE(r.request("/s", RootPolicy::Once).ok());
    ASSERT_TRUE(finish_once_scan(r.state, "/s", RootPolicy::Always, true).ok());
    EXPECT_EQ(r.pending(), (RootKeySet{"/s"}));
    EXPECT_EQ(r.journaled(), (RootKeySet{"/s"}));
}

// The locale is process-wide, so it is saved here and put back at the end. The refusal comes
// before the journal is touched, so no later start runs a scan the user was told was refused.
TEST(ScanRequests, RefusedDuringShutdownInTheCurrentLocale) {
    const std::string saved(i18n::process_locale_code());
    for (const char* locale : {"en", "ja"}) {
        ASSERT_TRUE(i18n::set_locale(locale).ok());
        Requests r;
        r.accepting = false;
        for (auto policy : {RootPolicy::Once, RootPolicy::Always}) {
            auto result = r.request("/r", policy);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), i18n::translate(locale, "app.shutdown_in_progress"));
        }
        EXPECT_TRUE(drain(r.channel.second).empty());
        EXPECT_TRUE(r.journaled().empty());
        EXPECT_FALSE(r.journal_file().has_value());
    }
    EXPECT_EQ(i18n::translate("en", "app.shutdown_in_progress"), "The app is preparing to close.");
    (void)i18n::set_locale(saved);
}

// The journal is written before the message is sent. When that fails, the request has to leave no
// trace: a pending key would hold back the next try.
TEST(ScanRequests, JournalThatCannotBeWrittenQueuesNothing) {
    Requests r;
    fs::create_directory(r.state.journal.path);  // the rename over it fails
    fs::create_directory(r.state.journal.path + "/x");
    auto result = r.request("/r", RootPolicy::Once);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find("once-scans.json"), std::string::npos) << result.error();
    EXPECT_TRUE(drain(r.channel.second).empty());
    EXPECT_TRUE(r.pending().empty());
    EXPECT_TRUE(r.journaled().empty());
}

// The journal entry made before the failed send stays, so that the next start can run the scan.
// The pending key is withdrawn, since no queued message would ever clear it.
TEST(ScanRequests, ClosedChannelKeepsTheJournalEntryButNotThePendingKey) {
    Requests r;
    r.channel.second.close();
    for (auto policy : {RootPolicy::Once, RootPolicy::Always}) {
        auto result = r.request("/r", policy);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "sending on a closed channel");
    }
    EXPECT_TRUE(r.pending().empty());
    EXPECT_EQ(r.journal_file(), R"({"version":1,"roots":["/r"]})");
}

TEST(ScanRequests, PoisonedLocksAreReportedAndNothingIsSent) {
    {
        Requests r;
        // This lock covers regular requests and the end of a scan as well, so both calls fail.
        r.state.scan_request_lock.poison();
        EXPECT_EQ(r.request("/r", RootPolicy::Always).error(), "poisoned lock: another task failed inside");
        EXPECT_EQ(finish_once_scan(r.state, "/r", RootPolicy::Once, true).error(),
                  "poisoned lock: another task failed inside");
    }
    {
        Requests r;
        r.state.pending_once_scans.poison();
        EXPECT_EQ(r.request("/r", RootPolicy::Once).error(), "poisoned lock: another task failed inside");
        EXPECT_TRUE(r.request("/r", RootPolicy::Always).ok());  // regular scans do not use the set
        EXPECT_EQ(drain(r.channel.second), (Msgs{"scan /r always"}));
        // The pending set is consulted before the journal is written, so the failed one-time
        // request leaves no file.
        EXPECT_FALSE(r.journal_file().has_value());
    }
    {
        Requests r;
        r.state.journal.keys.poison();
        EXPECT_EQ(r.request("/r", RootPolicy::Once).error(), "journal lock poisoned");
        EXPECT_TRUE(r.pending().empty());
        EXPECT_TRUE(drain(r.channel.second).empty());
    }
}

// Five folders cover the cases: a is regular, b is a journaled one-time root, c is journaled but
// its folder is missing, d is excluded and e turned from one-time into regular. The journal also
// names a folder that is no root. Regular roots are queued first, then b, then the closing
// library-changed. d, e and the unknown folder leave the journal, while c stays in it without
// being pending.
TEST(StartupScans, ReconcilesTheJournalWithTheRootsAndQueuesInOrder) {
    Requests r;
    const std::string a = r.dir.file("a"), b = r.dir.file("b"), c = r.dir.file("c-unplugged"), d = r.dir.file("d"),
                      e = r.dir.file("e");
    for (const auto& p : {a, b, d, e}) fs::create_directory(p);
    const std::vector<roots::RootSetting> roots = {{a, RootPolicy::Always},
                                                   {b, RootPolicy::Once},
                                                   {c, RootPolicy::Once},
                                                   {d, RootPolicy::Excluded},
                                                   {e, RootPolicy::Once},
                                                   {e + "/", RootPolicy::Always}};  // same key: the later wins
    *r.state.journal.keys.lock() = {b, c, d, e, r.dir.file("gone")};

    ASSERT_TRUE(queue_startup_scans(r.state, r.channel.first, roots).ok());
    EXPECT_EQ(drain(r.channel.second),
              (Msgs{"scan " + a + " always", "scan " + e + "/ always", "scan " + b + " once", "library-changed"}));
    EXPECT_EQ(r.pending(), (RootKeySet{b}));
    EXPECT_EQ(r.journaled(), (RootKeySet{b, c}));  // the unplugged root waits for the next start
    EXPECT_EQ(r.journal_file(), R"({"version":1,"roots":[")" + b + R"(",")" + c + R"("]})");

    // A request for the root whose start-up scan is queued is served by it.
    ASSERT_TRUE(r.request(b + "/", RootPolicy::Once).ok());
    EXPECT_TRUE(drain(r.channel.second).empty());
}

TEST(StartupScans, JournalIsNotRewrittenWhenNothingIsDroppedAndAFailedRewriteStopsTheStart) {
    {
        Requests r;
        const std::string b = r.dir.file("b");
        fs::create_directory(b);
        // This text is no valid journal, so it survives only if the file is not written at all.
        std::ofstream(r.state.journal.path) << "as loaded";
        *r.state.journal.keys.lock() = {b};
        ASSERT_TRUE(queue_startup_scans(r.state, r.channel.first, {{b, RootPolicy::Once}}).ok());
        EXPECT_EQ(r.journal_file(), "as loaded");
        EXPECT_EQ(drain(r.channel.second), (Msgs{"scan " + b + " once", "library-changed"}));
    }
    {
        Requests r;
        // A directory with something in it stands where the journal belongs, so the rewrite that
        // would drop /gone fails. The keys in memory must then stay as they were, and no scan is
        // queued.
        fs::create_directory(r.state.journal.path);
        fs::create_directory(r.state.journal.path + "/x");
        *r.state.journal.keys.lock() = {"/gone", "/kept"};
        auto result = queue_startup_scans(r.state, r.channel.first, {{"/kept", RootPolicy::Once}});
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(r.journaled(), (RootKeySet{"/gone", "/kept"}));
        EXPECT_TRUE(drain(r.channel.second).empty());
    }
}

TEST(StartupScans, ClosedChannelFailsOnlyForTheRequiredMessages) {
    // With no one-time root and no journal entry, library-changed is the only message whose failed
    // send can cause the error.
    Requests r;
    r.channel.second.close();
    // Only always roots: their failed sends are ignored, the closing LibraryChanged is not.
    EXPECT_EQ(queue_startup_scans(r.state, r.channel.first, {{"/a", RootPolicy::Always}}).error(),
              "sending on a closed channel");
}

}  // namespace
}  // namespace kestil::scan
