// The private channel's parts: which folders count as private, one connection through the
// listener with the kernel's word on who connected, the listener's ends, and the helper process
// (its input, its end, an end by force, and the detached reaping of one still running).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/i18n.h"
#include "platform/privileged/helper_identity.h"
#include "platform/privileged/helper_process.h"
#include "platform/privileged/private_socket.h"
#include "platform/privileged/socket_io.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

namespace kestil::platform {
namespace {

using namespace std::chrono_literals;
using kestil::testing::TempDir;

// Drives the channel's pieces against the real kernel: folders on disk, a listening socket, and
// child processes run from small scripts. The order in the socket tests is fixed:
// open_private_folder gives the folder, SocketListener::open puts a name in it, connect_in_folder
// reaches that name, and peer_credentials then tells each end who the other is. The helper tests
// stand apart and learn what a script received from the file it writes. Giving a folder to another
// user needs the right to change owners, so the folder test has to run as root.
TEST(PrivateFolder, OnlyAFolderOfItsOwnerThatNobodyElseMayEnter) {
    TempDir dir;
    const uid_t me = ::geteuid();
    const std::string made = dir.file("made");
    ASSERT_TRUE(open_private_folder(made, me, true));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string open = dir.file("open");
    // The mode create_directory leaves depends on the umask, so 0755 is set explicitly afterwards;
    // otherwise a strict umask could give 0700 and the narrowing would go untested.
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0755);
    ASSERT_TRUE(open_private_folder(open, me, false)) << "a folder of ours is narrowed";
    ASSERT_EQ(::stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::ofstream(dir.file("file")) << "x";
    // The link's target passed the same check above, so a refusal here can only be about the link
    // itself.
    std::filesystem::create_directory_symlink(made, dir.file("link"));
    const std::string foreign = dir.file("foreign");
    std::filesystem::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 4321, 4321), 0);
    struct Case {
        std::string path;
        bool create;
        std::string error;
    };
    // The texts reach the user inside a fast-index reason: in the user's language.
    ASSERT_TRUE(i18n::set_locale("en").ok());
    // The last case asks for creation and still fails: only the final folder is made, so a missing
    // parent gives error 2.
    for (const Case& c : {Case{dir.file("file"), false, dir.file("file") + ": Not a directory (os error 20)"},
                          Case{dir.file("link"), false, dir.file("link") + ": Not a directory (os error 20)"},
                          Case{foreign, false, foreign + " belongs to another user."},
                          Case{dir.file("missing"), false, dir.file("missing") + ": No such file or directory (os error 2)"},
                          Case{dir.file("missing/deeper"), true,
                               dir.file("missing/deeper") + ": No such file or directory (os error 2)"}}) {
        auto got = open_private_folder(c.path, me, c.create);
        ASSERT_FALSE(got) << c.path;
        EXPECT_EQ(got.error(), c.error);
    }
    ASSERT_TRUE(i18n::set_locale("ja").ok());
    for (const Case& c : {Case{dir.file("file"), false, dir.file("file") + ": フォルダーではありません（OS エラー 20）"},
                          Case{foreign, false, foreign + " は別のユーザーのものです"}}) {
        auto got = open_private_folder(c.path, me, c.create);
        ASSERT_FALSE(got) << c.path;
        EXPECT_EQ(got.error(), c.error);
    }
}

TEST(PrivateSocket, OneConnectionWhoseNameGoesAndWhosePeerIsKnown) {
    TempDir dir;
    auto folder = open_private_folder(dir.file("f"), ::geteuid(), true);
    ASSERT_TRUE(folder);
    // A long folder path: socket addresses hold 107 bytes, the folder's descriptor does not care.
    const std::string deep = dir.file("f/" + std::string(120, 'd'));
    // The name alone is 120 characters, so the full path is over the limit whatever the temporary
    // folder is called.
    std::filesystem::create_directory(deep);
    auto deep_folder = open_private_folder(deep, ::geteuid(), false);
    ASSERT_TRUE(deep_folder);
    auto listener = SocketListener::open(*deep_folder, "s");
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_FALSE(SocketListener::open(*deep_folder, "s")) << "a name in use is never taken over";

    // The client needs a thread of its own because accept_one blocks this one. An ASSERT inside
    // the lambda leaves only the lambda, so the checks after the join still run.
    std::thread client([&] {
        auto c = connect_in_folder(*deep_folder, "s");
        ASSERT_TRUE(c) << c.error();
        auto server = peer_credentials(c->get());
        ASSERT_TRUE(server);
        EXPECT_EQ(server->pid, ::getpid());
        ASSERT_TRUE(send_all(c->get(), "hello", std::nullopt));
    });
    // The 5 s deadline keeps the test from hanging if the client fails to connect. The join must
    // come before the next ASSERT, since returning with a joinable thread would terminate the
    // process.
    auto accepted = listener->accept_one(std::chrono::steady_clock::now() + 5s, 10ms);
    client.join();
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->end, SocketListener::End::connected);
    // The client has already closed its end by now. The credentials are still there because the
    // kernel recorded them when the connection was made.
    auto peer = peer_credentials(accepted->socket.get());
    ASSERT_TRUE(peer);
    // Both ends live in this process, so each must see our own pid.
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
    char got[5];
    // The five bytes were queued before the client closed, so they can still be read. The buffer
    // has no terminating zero, hence the explicit length below.
    ASSERT_TRUE(recv_exact(accepted->socket.get(), got, std::chrono::steady_clock::now() + 1s));
    EXPECT_EQ(std::string(got, 5), "hello");

    listener->close();
    EXPECT_TRUE(std::filesystem::is_empty(deep)) << "the name is unlinked";
    EXPECT_FALSE(connect_in_folder(*deep_folder, "s"));
}

TEST(PrivateSocket, TheWaitForAConnectionEnds) {
    TempDir dir;
    auto folder = open_private_folder(dir.file("f"), ::geteuid(), true);
    auto listener = SocketListener::open(*folder, "s");
    ASSERT_TRUE(listener);
    const auto start = std::chrono::steady_clock::now();
    // The deadline and the check below count from the same start, so 100 ms must have passed
    // however late the call itself begins.
    auto late = listener->accept_one(start + 100ms, 10ms);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->end, SocketListener::End::timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    int asked = 0;
    // The callback says yes on its third call, long before the 10 s deadline; a count of exactly 3
    // shows that it was asked repeatedly and not again after its yes.
    auto given_up = listener->accept_one(start + 10s, 10ms, [&] { return ++asked == 3; });
    ASSERT_TRUE(given_up);
    EXPECT_EQ(given_up->end, SocketListener::End::given_up);
    EXPECT_EQ(asked, 3);
}

TEST(HelperProcess, GetsItsInputAndItsEndIsSeen) {
    TempDir dir;
    const std::string out = dir.file("out");
    // The script's read needs a whole line, which is why the input ends in a newline. Its output
    // joins argument and input, so one comparison covers both.
    const std::string script = kestil::testing::write_script(dir.file("h"), "read line\necho \"$1 $line\" > " + out + "\nexit 3\n");
    auto child = HelperProcess::launch({script, {"arg"}, LaunchMode::direct, kPkexecPath, "the nonce\n"});
    ASSERT_TRUE(child) << child.error();
    // The wait comes first because the exit code and the output file are complete only once the
    // script has ended.
    EXPECT_TRUE(child->wait_for(10s));
    EXPECT_EQ(child->exit_code(), 3u);
    EXPECT_EQ(kestil::testing::read_text(out), "arg the nonce\n");

    // Through the authorisation front end: it gets the program and its arguments.
    const std::string front = kestil::testing::write_script(dir.file("pkexec"), "echo \"$@\" > " + out + "\n");
    // The fake front end only echoes its arguments, so /usr/bin/prog is never run and need not
    // exist.
    auto elevated = HelperProcess::launch({"/usr/bin/prog", {"--x", "y"}, LaunchMode::elevated, front, ""});
    ASSERT_TRUE(elevated);
    EXPECT_TRUE(elevated->wait_for(10s));
    EXPECT_EQ(kestil::testing::read_text(out), "/usr/bin/prog --x y\n");

    // A program that is not there is reported by launch itself, not later through an exit code.
    EXPECT_FALSE(HelperProcess::launch({dir.file("missing"), {}, LaunchMode::direct, kPkexecPath, ""}));
}

TEST(HelperProcess, EndedByForceAndNeverWaitedForWithoutABound) {
    TempDir dir;
    const std::string pid_file = dir.file("pid");
    // exec replaces the shell, so the pid we hold is that of sleep itself and killing it leaves no
    // child behind.
    const std::string script = kestil::testing::write_script(dir.file("h"), "echo $$ > " + pid_file + "\nexec sleep 30\n");
    pid_t pid = 0;
    {
        auto child = HelperProcess::launch({script, {}, LaunchMode::direct, kPkexecPath, ""});
        ASSERT_TRUE(child);
        pid = child->pid();
        EXPECT_FALSE(child->wait_for(50ms));
        child->terminate();
        EXPECT_TRUE(child->wait_for(5s));
        // Death by a signal is reported as 128 plus its number: SIGKILL is 9, so 137.
        EXPECT_EQ(child->exit_code(), 128u + 9);
    }
    EXPECT_TRUE(kestil::testing::process_ended(pid));
    const auto start = std::chrono::steady_clock::now();
    {
        auto child = HelperProcess::launch({script, {}, LaunchMode::direct, kPkexecPath, ""});
        ASSERT_TRUE(child);
        // Copied out because child is gone after the block, while its process is still to be
        // checked.
        pid = child->pid();
    }  // dropped while running: ended, not waited for beyond a moment
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Dropping the object may return before the process is reaped, so this polls, unlike the check
    // after a completed wait.
    EXPECT_TRUE(kestil::testing::eventually([&] { return kestil::testing::process_ended(pid); }));
}

TEST(HelperIdentity, PkexecUidIsBelievedOnlyByRoot) {
    const char* old = std::getenv("PKEXEC_UID");
    // Copied because setenv may invalidate the pointer getenv returned. After that, old serves
    // only to tell a variable that was unset from one that was set.
    const std::string saved = old ? old : "";
    ::setenv("PKEXEC_UID", "1234", 1);
    EXPECT_EQ(invoking_user(), ::getuid() == 0 && ::geteuid() == 0 ? 1234u : ::getuid());
    // Empty, trailing letters, a sign, and a number too large for 64 bits: each must fall back to
    // the real uid, even for root.
    for (const char* bad : {"", "12x", "-1", "99999999999999999999"}) {
        ::setenv("PKEXEC_UID", bad, 1);
        EXPECT_EQ(invoking_user(), ::getuid()) << bad;
    }
    if (old) ::setenv("PKEXEC_UID", saved.c_str(), 1);
    else ::unsetenv("PKEXEC_UID");
    EXPECT_EQ(invoking_user(), ::getuid());
    EXPECT_TRUE(can_read_device("/proc/self/status"));
    EXPECT_FALSE(can_read_device("/nonexistent/device"));
}

}  // namespace
}  // namespace kestil::platform
