// The scanner channel's message order and the one-shot replies of the clearing requests.
#include <gtest/gtest.h>

#include "indexer/scan/scanner_message.h"

namespace kestil::scan {
namespace {

// Pins the position of each message type in the variant and exercises the reply channels carried
// inside two of the messages. A requester moves its reply sender into the message; the receiving
// side answers through it, or drops the message, which destroys the sender and ends the
// requester's wait without a value.
TEST(ScannerMessage, VariantIndicesAreFixed) {
    EXPECT_EQ(ScannerMessage(ScanRoot{}).index(), 0u);
    EXPECT_EQ(ScannerMessage(ChangedPaths{}).index(), 1u);
    EXPECT_EQ(ScannerMessage(ReloadRoots{}).index(), 2u);
    EXPECT_EQ(ScannerMessage(LibraryChanged{}).index(), 3u);
    EXPECT_EQ(ScannerMessage(ClearThumbnailCache{}).index(), 4u);
    EXPECT_EQ(ScannerMessage(ClearFolderThumbnails{}).index(), 5u);
    EXPECT_EQ(ScannerMessage(Stop{}).index(), 6u);
}

TEST(ScannerMessage, ReplyArrivesOrTheDroppedMessageClosesTheReplyChannel) {
    auto [tx, rx] = make_scanner_channel();
    {
        auto [reply, answer] = make_reply_channel<ClearFolderReply>();
        ASSERT_TRUE(tx.send(ClearFolderThumbnails{7, std::move(reply)}).ok());
        auto msg = rx.recv();
        auto& clear = std::get<ClearFolderThumbnails>(*msg);
        EXPECT_EQ(clear.folder_id, 7);
        ASSERT_TRUE(clear.reply.try_send(FolderClearCount{3, true}).ok());
        auto got = answer.recv();
        // Two layers are checked: whether a reply came at all, and whether that reply is a
        // success.
        ASSERT_TRUE(got && got->ok());
        EXPECT_EQ((*got)->count, 3u);
        EXPECT_TRUE((*got)->pause_requested);
    }
    {
        auto [reply, answer] = make_reply_channel<ClearCacheReply>();
        // The sender is moved in, so the message holds the only one and dropping it closes the
        // channel.
        ASSERT_TRUE(tx.send(ClearThumbnailCache{std::move(reply)}).ok());
        (void)rx.recv();  // the scanner drops it unanswered
        EXPECT_FALSE(answer.recv().has_value());
    }
    rx.close();
    EXPECT_FALSE(tx.send(Stop{}).ok());  // the scanner has ended
}

}  // namespace
}  // namespace kestil::scan
