// The thumbnail commands: priority, interactive throttle, the two clears through a stand-in scanner
// thread, the retry of failed videos, and their registration.
#include <gtest/gtest.h>

#include <thread>

#include "app/commands/register.h"
#include "app/thumbs/thumbnail_command_ops.h"
#include "common/i18n.h"
#include "indexer/thumbs/job_selection.h"
#include "tests/indexer/thumbs/thumb_fixture.h"

namespace kestil::app {
namespace {

using thumbs::testing::MediaRow;
using thumbs::testing::ThumbLibrary;

// Calls the thumbnail command replies directly and checks both the reply body and the state left
// behind. CommandRig joins a test library to a BuilderCore and puts a builder over that same core,
// plus a throttle, into a ThumbnailRuntime; a test passes rig.rt to a reply function and then
// reads the effect through rig.core's lock. The governor limit goes to the core and the throttle
// alike, so both start from one cap. The clears need a scanner, so their tests install lambdas
// that answer, drop or refuse the sender they get. The last test looks at the command registry
// instead.
struct CommandRig {
    ThumbLibrary lib;
    std::shared_ptr<thumbs::BuilderCore> core;
    ThumbnailRuntime rt;
    std::atomic<bool> accepting{true};

    // Members are built in the order they are declared, so lib has to stay above core, whose
    // initializer reads lib.paths().
    explicit CommandRig(unsigned threads = 32, unsigned governor_limit = 20, bool throttle = true)
        : core(std::make_shared<thumbs::BuilderCore>(lib.paths().library_db, lib.paths().thumbs_db, threads,
                                                     governor_limit, 2)) {
        rt.builder = std::make_shared<thumbs::ThumbnailBuilder>(core);
        rt.throttle = std::make_shared<thumbs::WorkerThrottle>(governor_limit, throttle);
    }
};

TEST(ThumbCommands, PrioritizePutsTheQueuedVisibleIdsFirst) {
    CommandRig rig;
    const auto folder = rig.lib.add_folder("pics");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(rig.lib.add_media(folder, std::to_string(i) + ".jpg", MediaRow{}));
    ASSERT_EQ(*thumbs::enqueue_thumbnails(*rig.core, ids), 4u);
    // The id 77 was not queued and must be left out. The expected order, ids[3] before ids[1], is
    // that of the visible list and the reverse of the queue.
    const std::vector<std::int64_t> visible = {ids[3], 77, ids[1]};
    const auto reply = prioritize_reply(rig.rt, visible);
    EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Json);
    EXPECT_EQ(reply.body, "null");
    auto s = rig.core->state.lock();
    EXPECT_EQ(std::vector<std::int64_t>(s->priority.begin(), s->priority.end()),
              (std::vector<std::int64_t>{ids[3], ids[1]}));
}

// The interactive cap works as the smaller of 12 and the governor limit: 20 drops to 12 and
// returns to 20 when switched off, while a limit of 8 stays at 8.
TEST(ThumbCommands, InteractiveThrottleCapsAndRestores) {
    CommandRig rig;
    EXPECT_EQ(set_interactive_throttle_reply(rig.rt, true).body, "null");
    // The guard is a temporary that lets go at the end of the statement. A named one would still
    // hold the state when the next command has to change it.
    EXPECT_EQ(rig.core->state.lock()->worker_limit, 12u);
    EXPECT_EQ(set_interactive_throttle_reply(rig.rt, false).body, "null");
    EXPECT_EQ(rig.core->state.lock()->worker_limit, 20u);
    CommandRig small(32, 8);
    EXPECT_EQ(set_interactive_throttle_reply(small.rt, true).body, "null");
    EXPECT_EQ(small.core->state.lock()->worker_limit, 8u);
}

TEST(ThumbCommands, InteractiveThrottleRefusedWithoutTheSwitch) {
    CommandRig rig(32, 20, false);
    const auto reply = set_interactive_throttle_reply(rig.rt, true);
    EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Error);
    EXPECT_EQ(reply.body, "interactive throttle is disabled");
    // A refusal must leave no trace: the limit keeps its 20 and the interactive flag stays off.
    EXPECT_EQ(rig.core->state.lock()->worker_limit, 20u);
    EXPECT_FALSE(rig.rt.throttle->values.lock()->interactive);
}

// Replies like the scanner thread, from its own thread.
template <class Reply>
void reply_later(Sender<Reply> tx, Reply value) {
    // The thread is detached and may outlive this call, so the closure owns both the sender and
    // the value. It is mutable because sending moves the value out, and a failed send is ignored
    // since nobody is left to tell.
    std::thread([tx = std::move(tx), value = std::move(value)]() mutable { (void)tx.send(std::move(value)); }).detach();
}

TEST(ThumbCommands, ClearsGoThroughTheScannerAndReturnItsReply) {
    CommandRig rig;
    // The returned Status says only that the message was handed over. The count comes later
    // through the sender, and the command has to wait for it.
    rig.rt.scanner.clear_all = [](thumbs::ClearAllReplySender tx) -> Status {
        reply_later<thumbs::ClearAllReply>(std::move(tx), std::uint64_t{7});
        return {};
    };
    rig.rt.scanner.clear_folder = [](std::int64_t folder, thumbs::ClearFolderReplySender tx) -> Status {
        // Folder 5 succeeds and any other one gets an error as its reply, which the command must
        // pass on as an error of its own.
        if (folder == 5) reply_later<thumbs::ClearFolderReply>(std::move(tx), thumbs::FolderClearReply{3, true});
        else reply_later<thumbs::ClearFolderReply>(std::move(tx), err(std::string("not registered")));
        return {};
    };
    EXPECT_EQ(clear_thumbnail_cache_reply(rig.rt, rig.accepting).body, "7");
    EXPECT_EQ(refresh_folder_thumbnails_reply(rig.rt, rig.accepting, 5).body, R"({"count":3,"pause_requested":true})");
    const auto failed = refresh_folder_thumbnails_reply(rig.rt, rig.accepting, 6);
    EXPECT_EQ(failed.kind, shell::CommandReply::Kind::Error);
    EXPECT_EQ(failed.body, "not registered");
}

TEST(ThumbCommands, ClearFailuresOfTheWayToTheScanner) {
    CommandRig rig;
    int sent = 0;
    // The send succeeds, but the sender dies with the lambda's parameter and closes the channel.
    // The waiting command must then end with the receiving text instead of hanging.
    rig.rt.scanner.clear_all = [&](thumbs::ClearAllReplySender) -> Status {
        ++sent;
        return {};  // the scanner drops the message without a reply
    };
    // Here the hand-over itself fails, and the lambda's own error becomes the reply. "sending"
    // against "receiving" tells on which side the message was lost.
    rig.rt.scanner.clear_folder = [&](std::int64_t, thumbs::ClearFolderReplySender) -> Status {
        ++sent;
        return err(std::string(kClosedChannelText));
    };
    EXPECT_EQ(clear_thumbnail_cache_reply(rig.rt, rig.accepting).body, "receiving on a closed channel");
    EXPECT_EQ(refresh_folder_thumbnails_reply(rig.rt, rig.accepting, 1).body, "sending on a closed channel");
    EXPECT_EQ(sent, 2);

    // The locale is not part of the rig and outlasts it, so it is put back to "ja" at the end. The
    // checks in between use EXPECT because a failed ASSERT would leave the test before that.
    ASSERT_TRUE(i18n::set_locale("en"));
    rig.accepting = false;
    EXPECT_EQ(clear_thumbnail_cache_reply(rig.rt, rig.accepting).body, "The app is preparing to close.");
    EXPECT_EQ(refresh_folder_thumbnails_reply(rig.rt, rig.accepting, 1).body, "The app is preparing to close.");
    EXPECT_EQ(sent, 2) << "the scanner is not contacted after the shutdown began";
    ASSERT_TRUE(i18n::set_locale("ja"));
}

TEST(ThumbCommands, RetryFailedVideosAnswersTheQueuedCount) {
    CommandRig rig;
    const auto reply = retry_failed_video_thumbnails_reply(rig.rt);
    EXPECT_EQ(reply.kind, shell::CommandReply::Kind::Json);
    EXPECT_EQ(reply.body, "0");
    // The first call has to come before this. It finds no failed videos in the empty library and
    // answers 0 as a normal count, while a stopped builder gives an error text.
    rig.rt.builder->stop_thumbnail_builder();
    ASSERT_TRUE(i18n::set_locale("en"));
    EXPECT_EQ(retry_failed_video_thumbnails_reply(rig.rt).body, "The thumbnail service is stopped.");
    ASSERT_TRUE(i18n::set_locale("ja"));
}

TEST(ThumbCommands, AreRegisteredAndNoLongerUnavailable) {
    auto registry = build_command_registry();
    ASSERT_TRUE(registry) << registry.error();
    for (std::string_view name : {"prioritize", "set_interactive_throttle", "clear_thumbnail_cache",
                                  "refresh_folder_thumbnails", "retry_failed_video_thumbnails"}) {
        EXPECT_NE(registry->find(name), nullptr) << name;
        // Kept in a local so that begin() and end() belong to the same list even if each call
        // returns a new one.
        const auto unavailable = unavailable_commands();
        EXPECT_EQ(std::find(unavailable.begin(), unavailable.end(), name), unavailable.end()) << name;
    }
}

}  // namespace
}  // namespace kestil::app
