// The application's helper session: this program's real helper mode over the socket, launched
// directly and through a stand-in for pkexec, enumerating a read-only ntfs-3g mount of a fixture
// image; and stand-in helpers that refuse, hang, die mid-answer, let another process connect, or
// never connect.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>

#include "common/i18n.h"
#include "indexer/fast_index/helper_session.h"
#include "indexer/fast_index/volume_checks.h"
#include "platform/fs/dir_walker.h"
#include "tests/support/fake_fast_index_helper.h"
#include "tests/support/fake_program.h"
#include "tests/support/ntfs_mount.h"
#include "tests/support/temp_dir.h"

namespace kestil::fast_index {
namespace {

using namespace std::chrono_literals;
using kestil::testing::write_executable;

// A pid of 0, which pid_in gives when nothing was recorded, counts as not gone. A helper that
// never ran therefore fails the check and does not pass it by accident.
bool process_gone(pid_t pid) { return pid > 0 && testing::process_ended(pid); }

pid_t pid_in(const std::string& file) {
    std::ifstream in(file);
    // Stays 0 when the file is missing or empty; callers take 0 to mean that no pid was written.
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Media files under `root` as a walk sees them, with what the file system says of each.
scan::CandidateList walked(const std::string& root) {
    scan::CandidateList out;
    (void)platform::walk_directory_tree(root, [&](const platform::WalkEntry& e) {
        const std::string name(e.name());
        // Covers just the spellings the fixture uses. The length test keeps out a file whose whole
        // name is the extension.
        const bool media = name.size() > 4 && (name.ends_with(".jpg") || name.ends_with(".JPG") || name.ends_with(".mp4"));
        if (e.stat.kind == platform::EntryKind::file && media)
            out.emplace_back(e.path, scan::CandidateFacts{e.stat.size, e.stat.mtime_sec, e.stat.mtime_nsec});
        return platform::WalkAction::proceed;
    });
    // The helper's answer is compared entry by entry, so the walk's own order must not matter. The
    // comparison is by byte, which puts 2024/Trip/b.JPG before 2024/a.jpg, as capitals sort first.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

// The folders below `root` as a walk sees them, then the media files: the helper's order.
scan::CandidateList walked_with_folders(const std::string& root) {
    scan::CandidateList out = walked(root);
    std::vector<std::string> folders;
    (void)platform::walk_directory_tree(root, [&](const platform::WalkEntry& e) {
        // Depth 0 is the root itself, which the helper does not list.
        if (e.depth > 0 && e.stat.kind == platform::EntryKind::directory) folders.push_back(e.path);
        return platform::WalkAction::proceed;
    });
    // Folders are sorted among themselves and added after the files, not merged with them. For
    // /Photos that gives the three media files, then 2024, then 2024/Trip.
    std::sort(folders.begin(), folders.end());
    for (auto& f : folders) out.push_back(scan::ScanCandidate::folder_at(std::move(f)));
    return out;
}

class HelperSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(i18n::set_locale("en").ok()); }
    void TearDown() override { ASSERT_TRUE(i18n::set_locale("ja").ok()); }

    // Sets only what the tests vary. The elevated tests also set `pkexec`, so that no real
    // permission prompt appears.
    HelperLaunchPlan plan(const std::string& program, platform::LaunchMode mode = platform::LaunchMode::direct) {
        HelperLaunchPlan p;
        p.program = program;
        p.mode = mode;
        // No test creates this folder; starting a session is expected to do so.
        p.socket_folder = dir.file("fast-index");
        return p;
    }
    // Upper limits and not waits: a start that works returns as soon as the helper answers. Tests
    // of a timeout shorten the one limit they are about.
    HelperTimings quick() {
        HelperTimings t;
        t.connect = 10s;
        t.connect_elevated = 10s;
        t.response = 10s;
        return t;
    }

    testing::TempDir dir;
};

// Tests that need a real NTFS volume. They are skipped, not failed, on a machine where the mount
// cannot be made.
class RealHelper : public HelperSessionTest {
protected:
    void SetUp() override {
        HelperSessionTest::SetUp();
        // Upper and lower case extensions, a nested folder, a file that is not media and a second
        // top folder, so that filtering, recursion and keeping to the asked root all show in the
        // answers.
        mount.emplace(dir.file("v.img"), dir.file("mnt"),
                      std::map<std::string, std::string>{{"/Photos/2024/a.jpg", std::string(10, 'a')},
                                                         {"/Photos/2024/Trip/b.JPG", std::string(2000, 'b')},
                                                         {"/Photos/c.mp4", "c"},
                                                         {"/Photos/notes.txt", "n"},
                                                         {"/Other/d.jpg", "d"}});
        if (!mount->ok()) GTEST_SKIP() << "this machine cannot mount with ntfs-3g";
    }
    void TearDown() override {
        // The mount point and image lie inside `dir`, so the mount is dropped before the temporary
        // folder goes. This also runs after a skip, when SetUp has already built the object.
        mount.reset();
        HelperSessionTest::TearDown();
    }
    std::optional<testing::NtfsMount> mount;
};

TEST_F(RealHelper, EnumeratesTheVolumeLikeAWalkAndStopsWhenDropped) {
    auto started = HelperSession::start(plan(KESTIL_EXECUTABLE), quick());
    ASSERT_TRUE(started) << started.error();
    auto& session = **started;
    // Taken now because the session is gone by the time the pid is checked.
    const pid_t pid = session.helper_pid();
    // Two roots over one session: the helper goes on serving requests after its first answer.
    for (const std::string& root : {mount->path() + "/Photos", mount->path() + "/Other"}) {
        auto got = session.enumerate(root);
        ASSERT_TRUE(got) << root << ": " << got.error();
        EXPECT_EQ(*got, walked_with_folders(root))
            << root << ": paths and the facts of each file, as the file system has them, and the folders";
    }
    auto refused = session.enumerate(dir.path());
    ASSERT_FALSE(refused);
    // The expected reason depends on where the temporary folder lies. If the root check accepts
    // it, the refusal is about the volume not being NTFS; otherwise it is about the root not being
    // local.
    const char* why = validate_fast_index_root(dir.path()) ? keys::kNotNtfsVolume : keys::kLocalRootOnly;
    EXPECT_EQ(refused.error(), "Fast NTFS enumeration is unavailable: " + i18n::tr(why))
        << "a folder of the machine's own disk is refused for what it is";
    EXPECT_TRUE(session.connected()) << "a refused enumeration leaves the session usable";
    EXPECT_TRUE(session.enumerate(mount->path() + "/Photos"));
    // Dropping the session must end the helper before the destructor returns, since the next line
    // checks the pid without waiting.
    started->reset();
    EXPECT_TRUE(process_gone(pid));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("fast-index"))) << "the socket's name went when the helper connected";
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("fast-index").c_str(), &st), 0);
    // Only the owner may enter the folder, so other users cannot reach the socket in it. The mask
    // drops the file type bits from the mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A link and a system file (how ntfs-3g writes links, and how other systems mark special files)
// come without facts: only the file system can say what they are, so the scanner asks it.
TEST_F(HelperSessionTest, LinksAndSystemFilesComeWithoutFacts) {
    testing::NtfsMount special(
        dir.file("s.img"), dir.file("smnt"), {{"/P/a.jpg", "aaaa"}, {"/P/sys.jpg", "ssss"}},
        [](const std::string& mnt) {
            std::filesystem::create_symlink("a.jpg", mnt + "/P/link.jpg");
            // The attribute is written big-endian, so the value 0x24 goes in the last of the four
            // bytes.
            const unsigned char system_archive[4] = {0, 0, 0, 0x24};
            ASSERT_EQ(::setxattr((mnt + "/P/sys.jpg").c_str(), "system.ntfs_attrib_be", system_archive, 4, 0), 0);
        });
    if (!special.ok()) GTEST_SKIP() << "this machine cannot mount with ntfs-3g";
    auto started = HelperSession::start(plan(KESTIL_EXECUTABLE), quick());
    ASSERT_TRUE(started) << started.error();
    auto got = (*started)->enumerate(special.path() + "/P");
    ASSERT_TRUE(got) << got.error();
    // The link and the system file are still listed, just without facts. /P has no folders below
    // it, so nothing follows the three files.
    ASSERT_EQ(got->size(), 3u);
    const std::string p = special.path() + "/P/";
    EXPECT_EQ((*got)[0].path, p + "a.jpg");
    EXPECT_TRUE((*got)[0].facts);
    // A candidate made from a path alone has no facts, so this one comparison checks both the path
    // and that the facts are absent.
    EXPECT_EQ((*got)[1], scan::ScanCandidate(p + "link.jpg"));
    EXPECT_EQ((*got)[2], scan::ScanCandidate(p + "sys.jpg"));
}

TEST_F(RealHelper, ThroughTheAuthorisationFrontEnd) {
    // A stand-in for pkexec that runs the helper as this user (root here, as pkexec would).
    HelperLaunchPlan p = plan(KESTIL_EXECUTABLE, platform::LaunchMode::elevated);
    // "$@" hands the arguments on unchanged, and exec lets the helper take over the shell's
    // process, so the pid that was started is the one that connects.
    p.pkexec = write_executable(dir.file("pkexec"), "#!/bin/sh\nexec \"$@\"\n");
    auto started = HelperSession::start(p, quick());
    ASSERT_TRUE(started) << started.error();
    auto got = (*started)->enumerate(mount->path() + "/Other");
    ASSERT_TRUE(got) << got.error();
    // /Other has no folders below it, so the plain list of files is the whole answer.
    EXPECT_EQ(*got, walked(mount->path() + "/Other"));
}

// Each case is a script that fails at a different stage: before connecting, in who connects, or in
// the answer to the hello.
TEST_F(HelperSessionTest, StartsThatFail) {
    struct Case {
        const char* name;
        std::string script;
        platform::LaunchMode mode;
        std::string error;
    };
    const std::string pid_file = dir.file("pid");
    // In the case of the other process, the shell records its own pid while a Python child makes
    // the connection to the socket path in "$2". The connection comes from a process other than
    // the one that was started, and the start must refuse it. The last two cases connect properly
    // and fail on the first answer, which has to be ready.
    const std::vector<Case> cases = {
        {"the prompt is dismissed", "#!/bin/sh\nexit 126\n", platform::LaunchMode::elevated,
         "Could not complete the administrator permission check."},
        {"authorisation refused", "#!/bin/sh\nexit 127\n", platform::LaunchMode::elevated,
         "Could not complete the administrator permission check."},
        {"the helper ends before connecting", "#!/bin/sh\nexit 2\n", platform::LaunchMode::direct,
         i18n::tr("fastIndex.pipeConnectFailed")},
        {"another process connects first",
         "#!/bin/sh\necho $$ > " + pid_file +
             "\npython3 -c 'import socket,sys,time; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); "
             "time.sleep(30)' \"$2\" &\nsleep 30\n",
         platform::LaunchMode::direct, "The fast indexing helper process is not available."},
        {"the helper answers the hello with an error",
         testing::fake_helper_preamble() + "write({'kind': 'error', 'message': 'no volume for you'})\nread()\n",
         platform::LaunchMode::direct, "Could not start the NTFS helper: no volume for you"},
        {"the helper answers the hello with paths",
         testing::fake_helper_preamble() + "write({'kind': 'paths', 'paths': []})\nread()\n",
         platform::LaunchMode::direct, "The NTFS helper returned an invalid response."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = write_executable(dir.file("helper"), c.script);
        HelperLaunchPlan p = plan(script, c.mode);
        // In elevated mode the script plays pkexec. It exits at once without running the program
        // it is given, so /bin/true is only a name to fill the plan.
        if (c.mode == platform::LaunchMode::elevated) {
            p.pkexec = script;
            p.program = "/bin/true";
        }
        ::unlink(pid_file.c_str());
        auto started = HelperSession::start(p, quick());
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.error);
        // Only one case writes the file. The unlink above keeps an old pid from being read, and
        // for the other cases 0 skips the check.
        if (const pid_t pid = pid_in(pid_file)) {
            EXPECT_TRUE(process_gone(pid)) << "the started helper is ended";
        }
    }
    // A socket folder that is not private is never used.
    std::ofstream(dir.file("not-a-folder")) << "x";
    HelperLaunchPlan bad = plan("/bin/true");
    // A plain file stands where the folder should be, so the start fails while preparing the
    // socket and the reason carries the path.
    bad.socket_folder = dir.file("not-a-folder");
    auto refused = HelperSession::start(bad, quick());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), i18n::tr("fastIndex.pipeAclCreateFailed",
                                        {{"error", bad.socket_folder + ": Not a directory (os error 20)"}}));
    // In a direct launch the system's own error for the missing program is reported at once, not
    // as a connection that timed out.
    auto missing = HelperSession::start(plan("/nonexistent/kestil"), quick());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Could not start the NTFS helper: No such file or directory (os error 2)");
}

// Without the elevation tool the reason names it, so the user knows what to install.
TEST_F(HelperSessionTest, AMissingElevationToolIsNamed) {
    auto p = plan("/bin/true", platform::LaunchMode::elevated);
    // The program itself exists, so the elevation tool is the one thing missing.
    p.pkexec = dir.file("no-pkexec-here");
    const std::pair<const char*, std::string> cases[] = {
        {"en", "Fast indexing asks for administrator permission through " + p.pkexec +
                   ", which is not installed. Install the pkexec package."},
        {"ja", "高速索引は管理者権限の確認に " + p.pkexec +
                   " を使いますが、インストールされていません。pkexec パッケージをインストールしてください"},
    };
    for (const auto& [locale, text] : cases) {
        // The same plan is refused once in each language, so the text has to be built at the time
        // of the failure and not kept from the first one.
        ASSERT_TRUE(i18n::set_locale(locale).ok());
        auto refused = HelperSession::start(p, quick());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), text);
    }
}

TEST_F(HelperSessionTest, AHelperThatNeverConnectsIsEndedAfterTheConnectionTime) {
    // Through pkexec the wait includes the user's answer to the prompt, so it has its own limit.
    for (const auto mode : {platform::LaunchMode::direct, platform::LaunchMode::elevated}) {
        const std::string pid_file = dir.file("pid");
        // exec makes sleep keep the pid the shell has just written. Without it the sleep would be
        // a child with another pid, and the check at the end would look at the wrong process.
        const std::string script =
            write_executable(dir.file("helper"), "#!/bin/sh\necho $$ > " + pid_file + "\nexec sleep 30\n");
        // The script is both the program and pkexec, so whichever the mode launches, the same
        // silent process runs.
        auto p = plan(script, mode);
        p.pkexec = script;
        // Only the limit that belongs to this mode is cut to 300ms. The other stays at 10s, so
        // using the wrong one would break the 5s bound below.
        HelperTimings t = quick();
        (mode == platform::LaunchMode::direct ? t.connect : t.connect_elevated) = 300ms;
        const auto start = std::chrono::steady_clock::now();
        auto started = HelperSession::start(p, t);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "The NTFS helper connection timed out.");
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, 300ms);
        EXPECT_LT(waited, 5s);
        EXPECT_TRUE(process_gone(pid_in(pid_file)));
    }
}

TEST_F(HelperSessionTest, AHelperThatDiesMidAnswerEndsTheSession) {
    // The Python list is what the helper answers to the first enumeration; the next request finds
    // it gone.
    auto p = plan(testing::dying_helper(dir.file("helper"), "['/v/a.jpg']"));
    auto started = HelperSession::start(p, quick());
    ASSERT_TRUE(started) << started.error();
    auto& session = **started;
    auto first = session.enumerate("/v");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, scan::CandidateList{"/v/a.jpg"}) << "no facts: the paths are looked at on disk";
    // This call is the one that discovers the closed connection, so it gives the pipe's reason and
    // marks the session as ended.
    auto second = session.enumerate("/v");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), i18n::tr("fastIndex.pipeClosed", {{"error", "Broken pipe (os error 32)"}}));
    EXPECT_FALSE(session.connected());
    auto third = session.enumerate("/v");
    ASSERT_FALSE(third);
    // From here on the session answers for itself: the text says it has ended and no longer speaks
    // of the pipe.
    EXPECT_EQ(third.error(), "The NTFS helper session has ended.");
}

TEST_F(HelperSessionTest, AHelperThatHangsIsEndedAtTheResponseDeadline) {
    const std::string pid_file = dir.file("pid");
    // The pid is written before ready is sent, so the file is there once start() has returned. The
    // script then reads the request and sleeps far beyond the deadline.
    auto p = plan(write_executable(dir.file("helper"), testing::fake_helper_preamble() +
                                                       "open('" + pid_file + "', 'w').write(str(os.getpid()))\n"
                                                       "write({'kind': 'ready'})\nread()\ntime.sleep(60)\n"));
    HelperTimings t = quick();
    t.response = 300ms;
    auto started = HelperSession::start(p, t);
    ASSERT_TRUE(started) << started.error();
    // Measured from after the start, so the time spent launching Python does not count towards the
    // 300ms.
    const auto start = std::chrono::steady_clock::now();
    auto got = (*started)->enumerate("/v");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "The NTFS helper response timed out.");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_FALSE((*started)->connected());
    // The helper is already ended when enumerate() returns its error, not later when the session
    // is dropped.
    EXPECT_TRUE(process_gone(pid_in(pid_file)));
    (*started)->kill_helper();  // a second end does nothing
    const auto closing = std::chrono::steady_clock::now();
    started->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s) << "no stop is sent to a helper that was ended";
}

TEST_F(HelperSessionTest, TwoSessionsNeverShareANonce) {
    // Both helpers report the nonce they were given; a session that sees its own in the hello is
    // greeted, and the two must differ.
    const std::string seen = dir.file("seen");
    // The file is opened for appending, so each helper adds its own line and neither overwrites
    // the other. The line is written before ready, so both are there once both starts have
    // returned.
    auto p = plan(write_executable(dir.file("helper"), testing::fake_helper_preamble() +
                                                       "open('" + seen + "', 'a').write(nonce + '\\n')\n"
                                                       "write({'kind': 'ready'})\nread()\nos._exit(0)\n"));
    {
        auto a = HelperSession::start(p, quick());
        // The first session is still open while the second starts, so the two also share the
        // socket folder at the same time.
        auto b = HelperSession::start(p, quick());
        ASSERT_TRUE(a && b);
    }
    std::ifstream in(seen);
    std::string first, second;
    in >> first >> second;
    // 32 lowercase hex digits, which is 128 bits. A missing second line would leave `second`
    // empty, and the ASSERT on both starts is what rules that out.
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace kestil::fast_index
