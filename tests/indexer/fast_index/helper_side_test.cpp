// The helper's side of the channel, run in this process against a listener the test holds: the
// argument checks, the server check, the nonce, locales, the request order and the end by stop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "common/i18n.h"
#include "indexer/fast_index/helper_frames.h"
#include "indexer/fast_index/helper_side.h"
#include "platform/os_error.h"
#include "platform/privileged/private_socket.h"
#include "tests/support/temp_dir.h"

namespace kestil::fast_index {
namespace {

using namespace std::chrono_literals;

// The letters in this value matter: TheNonceMustMatchExactly sends the same digits with the
// letters in upper case and expects a refusal.
constexpr const char* kNonce = "00112233445566778899aabbccddeeff";
// Exactly 32 hex digits. The argument tests cut it to 31 and lengthen it to 33 to find both edges
// of the length check.
constexpr const char* kSession = "0123456789abcdef0123456789abcdef";

// Each refused row starts from arguments that would pass and breaks one thing, so the expected
// message belongs to the check that row is about. The texts are compared in English, which is why
// the locale is set first and put back at the end.
TEST(HelperArgs, ChecksInOrder) {
    (void)i18n::set_locale("en");
    const std::string invalid = "The helper arguments are invalid.";
    const std::string bad_parent = "The parent process ID is invalid.";
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
    // The session ID is repeated at the end of the socket's name. Rows that pass one ID here and
    // another as the session therefore test the match between the two, and path(kSession) with
    // `upper` differs in letter case alone.
    auto path = [](const std::string& id) { return "/data/fast-index/ormela-fast-index-" + id; };
    struct Case {
        std::string socket, session, parent;
        bool extra;
        std::string error;  // empty: accepted
    };
    // A session ID is accepted in either case as long as the path carries the same spelling. For
    // the parent, 4294967295 is the largest 32-bit value and passes, while 4294967296 must be
    // refused and not wrap round to 0. One leading plus is allowed, but a second sign, a sign
    // alone, or a blank before or after the digits is not.
    const std::vector<Case> cases = {
        {path(kSession), kSession, "4242", false, ""},
        {path(upper), upper, "+4242", false, ""},
        {path(kSession), kSession, "4294967295", false, ""},
        {path(kSession), kSession, "4242", true, invalid},
        {path(kSession), kSession, "4242", true, invalid},
        {path(kSession).substr(0, path(kSession).size() - 1), std::string(kSession).substr(0, 31), "1", false, invalid},
        {path(kSession) + "0", std::string(kSession) + "0", "1", false, invalid},
        {path("0123456789abcdeg0123456789abcdef"), "0123456789abcdeg0123456789abcdef", "1", false, invalid},
        {path(kSession), upper, "1", false, invalid},
        {"relative/ormela-fast-index-" + std::string(kSession), kSession, "1", false, invalid},
        {"/data/other-" + std::string(kSession), kSession, "1", false, invalid},
        {path(kSession), kSession, "0", false, bad_parent},
        {path(kSession), kSession, "4294967296", false, bad_parent},
        {path(kSession), kSession, "-1", false, bad_parent},
        {path(kSession), kSession, " 42", false, bad_parent},
        {path(kSession), kSession, "42 ", false, bad_parent},
        {path(kSession), kSession, "", false, bad_parent},
        {path(kSession), kSession, "+", false, bad_parent},
        {path(kSession), kSession, "-", false, bad_parent},
        {path(kSession), kSession, "++1", false, bad_parent},
    };
    for (const auto& c : cases) {
        auto got = parse_helper_args(c.socket, c.session, c.parent, c.extra);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.socket << " " << c.parent << ": " << got.error();
        } else {
            ASSERT_FALSE(got) << c.socket << " " << c.parent;
            EXPECT_EQ(got.error(), c.error) << c.socket << " " << c.parent;
        }
    }
    // The table checks only whether a row is accepted. This also checks the parsed number: the
    // plus sign is dropped and 4242 remains.
    auto ok = parse_helper_args(path(kSession), kSession, "+4242", false);
    EXPECT_EQ(ok->parent_pid, 4242u);
    (void)i18n::set_locale("ja");
}

// An empty result says the arguments do not ask for the helper; a result with a value says they
// did. The flag must be spelled exactly and stand first, so the upper-case flag and the flag in
// second place both give nothing.
TEST(HelperArgs, OnlyTheFirstArgumentSelectsTheHelperMode) {
    using Args = std::vector<std::string>;
    EXPECT_FALSE(run_helper_mode(Args{}));
    EXPECT_FALSE(run_helper_mode(Args{"--NTFS-INDEX-HELPER", "/x", kSession, "1"}));
    EXPECT_FALSE(run_helper_mode(Args{"--serve-http", "--ntfs-index-helper"}));
    // Once the flag is recognised, bad arguments give 2 and not an empty result: here no further
    // arguments, then a missing parent, then a socket name without the session ID.
    EXPECT_EQ(run_helper_mode(Args{"--ntfs-index-helper"}), 2);
    EXPECT_EQ(run_helper_mode(Args{"--ntfs-index-helper", "/x/ormela-fast-index-" + std::string(kSession), kSession}), 2);
    EXPECT_EQ(run_helper_mode(Args{"--ntfs-index-helper", "/x/y", kSession, "1"}), 2);
}

// The test is the application: it listens, and the helper session runs on a thread.
class HelperSide : public ::testing::Test {
protected:
    // Builds a private folder and a listener in it, and arguments that point the helper at them.
    // TheNonceMustMatchExactly calls this again for each round, so it has to work on a fixture
    // that is already set up.
    void SetUp() override {
        (void)i18n::set_locale("ja");
        // Lets go of an earlier listener before the same socket path is opened again below.
        listener.reset();
        folder_path = dir.file("fast-index");
        auto folder = platform::open_private_folder(folder_path, ::geteuid(), true);
        ASSERT_TRUE(folder) << folder.error();
        auto l = platform::SocketListener::open(*folder, socket_name(kSession));
        ASSERT_TRUE(l) << l.error();
        listener.emplace(std::move(l).value());
        args.socket_path = folder_path + "/" + socket_name(kSession);
        args.session_id = kSession;
        // This process holds the listener, so its own ID is the one the helper's server check has
        // to find at the other end.
        args.parent_pid = static_cast<std::uint32_t>(::getpid());
    }
    // Leaves Japanese as the locale for whichever test runs next.
    void TearDown() override { (void)i18n::set_locale("ja"); }

    // Starts the helper session and takes its connection.
    void start(HelperArgs a, HelperSideSeams seams = {}) {
        // Replaces any limit the caller set, and stays below the 5 s that the accept below waits.
        seams.connect_limit = 2s;
        // The launch policy is needed: a deferred call would not run before ended(), and the
        // accept below would wait for a connection nobody makes. The arguments and seams are
        // captured by value because the session goes on after start() has returned.
        helper = std::async(std::launch::async, [a, seams] { return run_helper_session(a, kNonce, ::geteuid(), seams); });
        auto accepted = listener->accept_one(std::chrono::steady_clock::now() + 5s, 10ms);
        ASSERT_TRUE(accepted);
        ASSERT_EQ(accepted->end, platform::SocketListener::End::connected);
        app = std::move(accepted->socket);
    }
    // A failed assertion here leaves send() only; the calling test carries on with its next line.
    void send(const Request& r) { ASSERT_TRUE(write_request_frame(app.get(), r)); }
    // The limit turns a helper that stays silent into a failed test instead of a hang.
    Result<Response> answer() { return read_response_frame(app.get(), 10s); }
    // Waits for the session to finish and takes its result. Call it once for each start(), because
    // get() leaves the future without a state.
    Status ended() { return helper.get(); }

    testing::TempDir dir;
    std::string folder_path;
    std::optional<platform::SocketListener> listener;
    HelperArgs args;
    std::future<Status> helper;
    // Declared after `helper` so that it is destroyed first. Closing the connection ends a session
    // that is still running, and the future's destructor waits for exactly that.
    platform::UniqueFd app;
};

// Why the fast index cannot serve `folder`, a folder of the machine's own disk: it is not on
// NTFS, or (in a container) not on a local device at all.
std::string not_ntfs_text(const std::string& folder, const char* locale) {
    const char* key = validate_fast_index_root(folder) ? keys::kNotNtfsVolume : keys::kLocalRootOnly;
    // The locale is passed explicitly, so the expected text does not depend on the locale in force
    // when the test asks.
    return i18n::translate(locale, key);
}

TEST_F(HelperSide, AnsweredUntilStop) {
    start(args);
    send(HelloRequest{kNonce, "en"});
    auto ready = answer();
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_TRUE(std::holds_alternative<ReadyResponse>(*ready));

    // The folder does not exist and the locale is unknown. The answer is about the locale, so that
    // is checked first, and it comes in English, the language of the hello.
    send(EnumerateRequest{dir.file("missing"), "fr"});
    EXPECT_EQ(std::get<ErrorResponse>(*answer()).message, "Choose Japanese or English as the display language.");
    // A folder that is not on NTFS: the request fails, for that reason, in the request's language,
    // and the session goes on.
    send(EnumerateRequest{dir.path(), "en"});
    auto en = answer();
    ASSERT_TRUE(en);
    EXPECT_EQ(std::get<ErrorResponse>(*en).message, not_ntfs_text(dir.path(), "en"));
    send(EnumerateRequest{dir.path(), "ja"});
    EXPECT_EQ(std::get<ErrorResponse>(*answer()).message, not_ntfs_text(dir.path(), "ja"));
    send(StopRequest{});
    EXPECT_TRUE(ended());
}

TEST_F(HelperSide, AHelloWithoutALocaleIsAnsweredInJapanese) {
    start(args);
    // Written by hand because the point is a body with no locale key at all.
    const std::string body = std::string(R"({"kind":"hello","nonce":")") + kNonce + R"("})";
    const std::string frame = frame_bytes(body);
    // MSG_NOSIGNAL makes a closed connection an error of this call instead of a SIGPIPE that would
    // end the whole test program.
    ASSERT_EQ(::send(app.get(), frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    ASSERT_TRUE(std::holds_alternative<ReadyResponse>(*answer()));
    // An unknown locale cannot choose the language of its own refusal, so the answer falls back to
    // the session's language and shows what that is.
    send(EnumerateRequest{dir.path(), "fr"});
    EXPECT_EQ(std::get<ErrorResponse>(*answer()).message, "表示言語は日本語または英語を選んでください");
    send(StopRequest{});
    EXPECT_TRUE(ended());
}

TEST_F(HelperSide, AnEnumerateBeforeTheHelloIsRefused) {
    start(args);
    send(EnumerateRequest{"/x", "en"});
    auto refused = answer();
    ASSERT_FALSE(refused) << "no answer before the hello";
    // The text is Japanese although the request said "en": a request refused before the hello does
    // not change the language.
    EXPECT_EQ(ended().error(), "helper 認証に失敗しました");
}

TEST_F(HelperSide, TheNonceMustMatchExactly) {
    // The right digits in the other letter case, the right nonce with one character more, and an
    // empty one. Ignoring case or comparing only a prefix would let one of the first two through.
    for (const std::string& nonce : {std::string("00112233445566778899AABBCCDDEEFF"), std::string(kNonce) + "0", std::string()}) {
        SetUp();
        start(args);
        send(HelloRequest{nonce, "en"});
        auto refused = answer();
        ASSERT_FALSE(refused) << nonce;
        // The application is not told why. It just finds the connection closed, which the read
        // reports as a broken pipe.
        EXPECT_EQ(refused.error(), i18n::tr("fastIndex.pipeClosed", {{"error", platform::local_os_error_text(EPIPE)}}));
        EXPECT_EQ(ended().error(), "helper 認証に失敗しました") << nonce;
    }
}

TEST_F(HelperSide, AnUnknownLocaleInTheHelloEndsTheSessionAfterSayingWhy) {
    start(args);
    send(HelloRequest{kNonce, "fr"});
    // The nonce was right, so unlike a wrong nonce this failure is answered with a frame before
    // the session ends.
    auto said = answer();
    ASSERT_TRUE(said);
    EXPECT_EQ(std::get<ErrorResponse>(*said).message, "表示言語は日本語または英語を選んでください");
    EXPECT_EQ(ended().error(), "表示言語は日本語または英語を選んでください");
}

TEST_F(HelperSide, ASecondHelloEndsTheSession) {
    start(args);
    send(HelloRequest{kNonce, "en"});
    ASSERT_TRUE(answer());
    send(HelloRequest{kNonce, "en"});
    // English, because the first hello was accepted and its locale took effect.
    EXPECT_EQ(ended().error(), "The helper request is invalid.");
}

TEST_F(HelperSide, TheApplicationClosingItsEndFailsTheSession) {
    start(args);
    send(HelloRequest{kNonce, "en"});
    ASSERT_TRUE(answer());
    app.reset();
    // Only a stop request ends a session well. A connection closed without one is a failure, even
    // with no request pending.
    EXPECT_EQ(ended().error(), "Broken pipe (os error 32)");
}

TEST_F(HelperSide, AListenerThatIsNotTheParentIsRefusedBeforeAnythingIsSaid) {
    HelperArgs other = args;
    // The parent of this process is a different process from the one that listens.
    other.parent_pid = static_cast<std::uint32_t>(::getppid());
    // The connection itself still succeeds, because the helper can check who listens only once it
    // is connected.
    start(other);
    EXPECT_EQ(ended().error(), i18n::translate("ja", "fastIndex.pipeParentMismatch"));
    char byte;
    // A result of 0 is the end of the stream with no byte before it. ended() has already waited
    // for the session, so its end is closed by now.
    EXPECT_EQ(::recv(app.get(), &byte, 1, 0), 0) << "the helper wrote nothing";
}

TEST_F(HelperSide, NoSocketInTimeAndAFolderOfAnotherOwner) {
    listener.reset();
    HelperSideSeams seams;
    seams.connect_limit = 200ms;
    const auto start_at = std::chrono::steady_clock::now();
    // Called directly and not through start(), which would wait for a connection that never comes.
    auto gone = run_helper_session(args, kNonce, ::geteuid(), seams);
    ASSERT_FALSE(gone);
    // The helper keeps trying for the whole limit; giving up at the first failed connection would
    // return much sooner.
    EXPECT_GE(std::chrono::steady_clock::now() - start_at, 200ms);

    // Giving a folder to another user needs root rights, so the test has to run with them. The
    // owner the helper expects stays the current user.
    ASSERT_EQ(::chown(folder_path.c_str(), 4321, 4321), 0);
    auto foreign = run_helper_session(args, kNonce, ::geteuid(), seams);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), i18n::tr("fastIndex.socketFolderOtherOwner", {{"path", folder_path}}));
}

}  // namespace
}  // namespace kestil::fast_index
