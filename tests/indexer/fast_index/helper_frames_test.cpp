// Frames over a socket pair: the length bounds, frames cut short, frames too long to write, the
// response deadline and its edge, and length prefixes that arrive in pieces.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/i18n.h"
#include "indexer/fast_index/helper_frames.h"
#include "platform/unique_fd.h"

namespace kestil::fast_index {
namespace {

using namespace std::chrono_literals;

// Two connected stream sockets, one for each side of the channel. Each end is owned by a UniqueFd,
// so a test can close one side with reset() and let the other meet the end of the stream.
struct Pair {
    Pair() {
        int fds[2];
        // EXPECT and not ASSERT: a fatal assertion returns from the function, which gtest does not
        // allow in a constructor.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        app = platform::UniqueFd(fds[0]);
        helper = platform::UniqueFd(fds[1]);
    }
    platform::UniqueFd app, helper;
};

// MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would end
// the test program. A failed ASSERT leaves only this function, so the calling test still runs on.
void put(int fd, std::string_view bytes) { ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }

// The frame's length prefix, lowest byte first: 100 becomes 64 00 00 00 in hex.
std::string le32(std::uint32_t n) { return std::string{char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)}; }

// What is still waiting on `fd`, without waiting for more.
std::size_t pending(int fd) {
    char buf[64];
    // MSG_PEEK leaves the bytes in the socket, so asking does not disturb a later read. The count
    // stops at the buffer's 64 bytes, and an empty socket and a closed one both give 0.
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The expected texts are translated ones and the locale is shared by the whole process, so each
// test starts in English and puts Japanese back for whatever runs next.
class HelperFrames : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { ASSERT_TRUE(i18n::set_locale("ja").ok()); }
};

TEST_F(HelperFrames, EveryMessageCrossesInBothDirections) {
    Pair p;
    // Writing and reading on one thread works here because a small frame fits in the socket's
    // buffer; the write returns before anyone reads.
    ASSERT_TRUE(write_request_frame(p.app.get(), EnumerateRequest{"/mnt/d/Photos", "en"}));
    auto request = read_request_frame(p.helper.get());
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(std::get<EnumerateRequest>(*request).root, "/mnt/d/Photos");
    PathsResponse paths{{"/mnt/d/Photos/a.jpg"},
                        std::vector<std::optional<scan::CandidateFacts>>{scan::CandidateFacts{1, 2, 3}},
                        std::nullopt};
    ASSERT_TRUE(write_response_frame(p.helper.get(), paths));
    auto response = read_response_frame(p.app.get(), 1s);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(std::get<PathsResponse>(*response), paths);
}

TEST_F(HelperFrames, LengthBounds) {
    struct Case {
        std::uint32_t length;
        bool accepted;
    };
    for (const Case c : {Case{0, false}, Case{kMaxFrameBody + 1, false}, Case{0xFFFFFFFF, false}}) {
        Pair p;
        // A good 16-byte body follows the bad prefix, so only the length can be the reason for the
        // refusal.
        put(p.helper.get(), le32(c.length) + R"({"kind":"ready"})");
        auto got = read_response_frame(p.app.get(), 1s);
        ASSERT_FALSE(got) << c.length;
        EXPECT_EQ(got.error(), "The IPC frame length is invalid.") << c.length;
        // All 16 bytes still wait: the reader took the four prefix bytes and stopped there.
        EXPECT_EQ(pending(p.app.get()), 16u) << "no body byte is consumed";
        // No body is sent this time. The request reader is given no time limit, so it has to
        // refuse on the prefix alone; waiting for a body would hang the test.
        put(p.app.get(), le32(c.length));
        auto req = read_request_frame(p.helper.get());
        ASSERT_FALSE(req);
        EXPECT_EQ(req.error(), "The IPC frame length is invalid.");
    }
}

TEST_F(HelperFrames, ABodyOfExactlyTheLimitIsReadAndOneByteMoreIsNeverWritten) {
    std::string body = R"({"kind":"ready"})";
    // Spaces after a JSON value are allowed, so the padded body still means ready while being
    // exactly as long as the limit.
    body.resize(kMaxFrameBody, ' ');
    Pair p;
    // A blocking send of a body this large may not finish until the other side reads, so it needs
    // its own thread.
    std::thread writer([&] { put(p.helper.get(), frame_bytes(body)); });
    auto got = read_response_frame(p.app.get(), 30s);
    // Joined before any ASSERT: returning early with a joinable thread would terminate the
    // program.
    writer.join();
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(std::holds_alternative<ReadyResponse>(*got));

    // A paths answer one byte over the limit fails before anything goes out.
    PathsResponse huge;
    const std::string empty = encode_response(PathsResponse{});  // {"kind":"paths","paths":[]}
    const std::size_t per_path = 3;                               // "",
    // n empty names take 3n - 1 bytes, as the last has no comma. Starting from 27 - 1 = 26 makes
    // 26 + 3n exact: two names give 27 + 5 = 32.
    std::size_t size = empty.size() - 1;
    while (size + per_path <= kMaxFrameBody + 1) {
        huge.paths.emplace_back();
        size += per_path;
    }
    // The loop stops 0 to 2 bytes short of the target, and each x in the last name adds exactly
    // one byte.
    std::string one_name = std::string(kMaxFrameBody + 1 - (encode_response(huge).size()), 'x');
    huge.paths.back() += one_name;
    ASSERT_EQ(encode_response(huge).size(), kMaxFrameBody + 1u);
    auto written = write_response_frame(p.helper.get(), huge);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "The IPC response exceeded the size limit.");
    // Not even a prefix went out, so the peer is not left waiting for a body that will not come.
    EXPECT_EQ(pending(p.app.get()), 0u);
}

TEST_F(HelperFrames, FramesCutShort) {
    {
        Pair p;
        // The prefix promises 100 bytes, but the stream ends after 10.
        put(p.helper.get(), le32(100) + std::string(10, ' '));
        p.helper.reset();
        auto got = read_response_frame(p.app.get(), 1s);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), i18n::tr("fastIndex.pipeClosed", {{"error", "Broken pipe (os error 32)"}}));
    }
    {
        Pair p;
        put(p.app.get(), le32(3));
        p.app.reset();
        auto got = read_request_frame(p.helper.get());
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "Broken pipe (os error 32)") << "the helper keeps the system's own text";
    }
    {
        Pair p;
        // Closing before the first prefix byte gives the same reason as closing inside a body.
        p.helper.reset();
        auto got = read_response_frame(p.app.get(), 1s);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), i18n::tr("fastIndex.pipeClosed", {{"error", "Broken pipe (os error 32)"}}));
    }
}

// A reason the user reads is in the user's language throughout, the system's words included.
TEST_F(HelperFrames, TheApplicationsReasonsAreInTheUsersLanguage) {
    ASSERT_TRUE(i18n::set_locale("ja").ok());
    {
        Pair p;
        p.helper.reset();
        auto got = read_response_frame(p.app.get(), 1s);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "NTFS helper socket が閉じました: 接続先が閉じられています（OS エラー 32）");
    }
    {
        Pair p;
        p.helper.reset();
        // Writing to a closed peer must give the same translated reason as reading from one.
        auto sent = write_request_frame(p.app.get(), StopRequest{}, 1s);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), "NTFS helper socket が閉じました: 接続先が閉じられています（OS エラー 32）");
    }
}

TEST_F(HelperFrames, TheDeadlineCoversTheWholeFrame) {
    Pair p;
    put(p.helper.get(), le32(16));  // then nothing more
    const auto start = std::chrono::steady_clock::now();
    auto got = read_response_frame(p.app.get(), 200ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "The NTFS helper response timed out.");
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);

    // Bytes already waiting are taken even when the deadline has already passed.
    Pair q;
    // With a limit of 0ms this passes only if the reader tries the socket before it gives up on
    // the clock.
    put(q.helper.get(), frame_bytes(R"({"kind":"ready"})"));
    EXPECT_TRUE(read_response_frame(q.app.get(), 0ms));
}

TEST_F(HelperFrames, ALengthPrefixThatArrivesInPiecesIsWaitedFor) {
    Pair p;
    // Four prefix bytes and a 30-byte body, sent one at a time 2ms apart, so the frame takes at
    // least 68ms and the reader sees the prefix incomplete.
    const std::string frame = frame_bytes(R"({"kind":"error","message":"m"})");
    std::thread writer([&] {
        for (char c : frame) {
            put(p.helper.get(), std::string(1, c));
            std::this_thread::sleep_for(2ms);
        }
    });
    auto got = read_response_frame(p.app.get(), 10s);
    writer.join();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(std::get<ErrorResponse>(*got).message, "m");
}

TEST_F(HelperFrames, ABadBodyIsTheDecodingText) {
    Pair p;
    // The frame itself is sound and only its body is wrong, so the decoder's text comes through
    // without the pipe-closed wording around it.
    put(p.helper.get(), frame_bytes(R"({"kind":"paths"})"));
    auto got = read_response_frame(p.app.get(), 1s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "missing field `paths`");
}

}  // namespace
}  // namespace kestil::fast_index
