// The ffmpeg runner against fake programs: admission and shutdown, cancelling,
// time-outs, non-zero exits with their standard error, the error-text form, and
// the search for a working ffmpeg.
#include "media/video/ffmpeg_runner.h"

#include <gtest/gtest.h>

#include <thread>

#include "media/video/ffmpeg_locate.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

namespace kestil::video {
namespace {

using kestil::testing::eventually;
using kestil::testing::process_ended;
using kestil::testing::read_text;
using kestil::testing::TempDir;
using kestil::testing::write_script;

// A program that ran and failed is still a successful run: ok() is true and the caller must look
// at exit_code. An error is kept for runs that were refused, cancelled or timed out.
TEST(FfmpegRunner, NonZeroExitIsAnOutputCarryingItsStandardError) {
    TempDir dir;
    const auto prog = write_script(dir.file("ff"), "echo 'file:x: Invalid data found' >&2\nexit 1\n");
    MediaProcessRegistry reg;
    auto run = run_ffmpeg_in(reg, {prog, {"-i", "file:x"}}, std::nullopt, nullptr);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->exit_code, 1u);
    // The newline that echo adds is gone because the text form trims its ends.
    EXPECT_EQ(ffmpeg_stderr_text(run->stderr_bytes), "file:x: Invalid data found");
    // The run has left the registry by the time the call returns.
    EXPECT_EQ(reg.running(), 0u);
}

TEST(FfmpegRunner, AfterShutdownNoRunIsAdmittedAndNothingStarts) {
    TempDir dir;
    // The script's only act is to create this file, so its absence afterwards shows that the
    // program never ran.
    const auto marker = dir.file("started");
    const auto prog = write_script(dir.file("ff"), "touch " + marker + "\n");
    MediaProcessRegistry reg;
    reg.request_shutdown();
    auto run = run_ffmpeg_in(reg, {prog, {}}, std::nullopt, nullptr);
    ASSERT_FALSE(run.ok());
    // A run refused before it starts has its own text, unlike one that a shutdown stops halfway,
    // which reports as cancelled.
    EXPECT_EQ(run.error(), kShutdownRequestedText);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(reg.running(), 0u);
    // With nothing running there is nothing to wait for, and the earlier shutdown request must not
    // make this block.
    reg.wait_idle();  // returns at once
}

TEST(FfmpegRunner, PresetCancelFlagStartsNothing) {
    TempDir dir;
    const auto marker = dir.file("started");
    const auto prog = write_script(dir.file("ff"), "touch " + marker + "\n");
    MediaProcessRegistry reg;
    // Set before the call, so the flag has to be looked at before the program is started and not
    // only while waiting for it.
    std::atomic<bool> cancel{true};
    auto run = run_ffmpeg_in(reg, {prog, {}}, std::nullopt, &cancel);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), kCancelledText);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(reg.running(), 0u);
}

// A fake that starts a helper child of its own and then never ends.
std::string hanging_fake(const TempDir& dir) {
    // The helper's process id is written only after the helper has started, so a non-empty file
    // means both processes exist. Each sleeps for 1000 seconds, so within the test only a kill can
    // end them.
    return write_script(dir.file("ff"), "sleep 1000 &\necho $! > " + dir.file("child.pid") + "\nsleep 1000\n");
}

TEST(FfmpegRunner, CancelOrShutdownDuringARunKillsTheGroup) {
    for (bool by_shutdown : {false, true}) {
        TempDir dir;
        const auto prog = hanging_fake(dir);
        MediaProcessRegistry reg;
        std::atomic<bool> cancel{false};
        // The run blocks the calling thread, so the stop has to come from another one.
        std::thread stopper([&] {
            // Stopping before the helper exists would leave its id unwritten and would not show
            // that the whole group is killed.
            eventually([&] { return !read_text(dir.file("child.pid")).empty(); });
            EXPECT_EQ(reg.running(), 1u);
            if (by_shutdown) reg.request_shutdown();
            else cancel = true;
        });
        auto run = run_ffmpeg_in(reg, {prog, {}}, std::nullopt, &cancel);
        // Joined before any assertion that can return, because destroying a thread that is still
        // joinable ends the program.
        stopper.join();
        ASSERT_FALSE(run.ok());
        // Both ways of stopping a run in progress give the same text.
        EXPECT_EQ(run.error(), kCancelledText);
        EXPECT_EQ(reg.running(), 0u);
        const long child = std::stol(read_text(dir.file("child.pid")));
        // The helper is a child of the script, not of this test, so killing the script alone would
        // leave it asleep. Its end is polled for because it may come slightly after the run
        // returns.
        EXPECT_TRUE(eventually([&] { return process_ended(child); })) << "shutdown=" << by_shutdown;
    }
}

TEST(FfmpegRunner, TimeOutKillsTheGroupAndSaysHowLong) {
    TempDir dir;
    const auto prog = hanging_fake(dir);
    MediaProcessRegistry reg;
    // No cancel flag is passed, so the one second limit is all that can stop this run.
    auto run = run_ffmpeg_in(reg, {prog, {}}, std::chrono::seconds(1), nullptr);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error(), "ffmpeg timed out after 1 seconds");
    // The conversion throws on an empty text, so the script must have written the id before the
    // limit ran out.
    const long child = std::stol(read_text(dir.file("child.pid")));
    EXPECT_TRUE(eventually([&] { return process_ended(child); }));
    EXPECT_EQ(reg.running(), 0u);
}

TEST(FfmpegRunner, WaitIdleReturnsOnceEveryAdmittedRunHasEnded) {
    TempDir dir;
    const auto gate = dir.file("gate");
    // The script polls every hundredth of a second until the gate file exists, so the test decides
    // when both runs may end.
    const auto prog = write_script(dir.file("ff"), "while [ ! -e " + gate + " ]; do sleep 0.01; done\n");
    MediaProcessRegistry reg;
    std::thread a([&] { (void)run_ffmpeg_in(reg, {prog, {}}, std::nullopt, nullptr); });
    std::thread b([&] { (void)run_ffmpeg_in(reg, {prog, {}}, std::nullopt, nullptr); });
    // Both runs must be counted before wait_idle is called; with a count of zero it would return
    // at once and show nothing.
    ASSERT_TRUE(eventually([&] { return reg.running() == 2; }));
    std::atomic<bool> idle{false};
    std::thread waiter([&] {
        reg.wait_idle();
        idle = true;
    });
    EXPECT_FALSE(idle.load());
    // The temporary stream creates the file and closes it at the end of this statement, which lets
    // both scripts finish.
    std::ofstream(gate) << "";
    waiter.join();
    // Checked before the two run threads are joined, so the zero comes from the registry and not
    // from the threads having ended.
    EXPECT_EQ(reg.running(), 0u);
    a.join();
    b.join();
}

TEST(FfmpegRunner, StderrTextKeepsTheFirst4000CharactersTrimmedAndReplacesBadBytes) {
    auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    const std::string e_acute = "\xC3\xA9";
    std::string many_e;
    // 4,001 characters of two bytes each make 8,002 bytes. Keeping 4,000 characters leaves 8,000
    // bytes, whereas a limit counted in bytes would leave half of that.
    for (int i = 0; i < 4001; ++i) many_e += e_acute;
    // The bytes EF BF BD are U+FFFD, the replacement mark, in UTF-8. A valid start of a sequence
    // that breaks off costs one mark, while bytes that can never begin or continue one cost a mark
    // each. Trimming covers the ideographic space as well as tabs and line ends.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {std::string(5000, 'a'), std::string(4000, 'a')},
        {"  \tError opening input\r\n", "Error opening input"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"cut \xE3\x81", "cut \xEF\xBF\xBD"},
        {"cut \xE3\x81x", "cut \xEF\xBF\xBDx"},                                   // one mark for the cut prefix
        {"s\xED\xA0\x80s", "s\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDs"},       // a surrogate: one mark a byte
        {"o\xC0\xAFo", "o\xEF\xBF\xBD\xEF\xBF\xBDo"},                           // an overlong form
        {"\xF0\x9F\x98\x80 smile", "\xF0\x9F\x98\x80 smile"},
        {many_e, many_e.substr(0, 8000)},  // characters are counted, not bytes
        {"\xE3\x80\x80 ideographic space\xE3\x80\x80", "ideographic space"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ffmpeg_stderr_text(bytes(c.in)), c.out) << c.in.substr(0, 40);
}

TEST(FfmpegLocate, TakesTheFirstCandidateWhoseVersionRunSucceeds) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("bin1"));
    std::filesystem::create_directories(dir.file("bin2"));
    const auto failing = write_script(dir.file("failing"), "exit 1\n");
    // Succeeds only when its first argument is -version and exits with 9 otherwise, so it also
    // checks what the search passes to a candidate.
    const auto env_ok = write_script(dir.file("env-ffmpeg"), "[ \"$1\" = -version ] && exit 0\nexit 9\n");
    const auto path_ok = write_script(dir.file("bin2") + "/ffmpeg", "exit 0\n");
    // The search has to get past a directory without the program and a relative entry before it
    // reaches the one that works.
    const std::string path = dir.file("bin1") + ":relative:" + dir.file("bin2");
    MediaProcessRegistry reg;

    struct Case {
        std::optional<std::string> env;
        std::string path_value;
        std::optional<std::string> expected;
    } cases[] = {
        {env_ok, path, env_ok},
        {failing, path, path_ok},             // a failing ORMELA_FFMPEG falls through to PATH
        {"env-ffmpeg", path, path_ok},        // a relative value is never run
        {std::nullopt, path, path_ok},
        {failing, dir.file("bin1"), std::nullopt},
        {std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        LocateInputs in{c.env, std::nullopt, c.path_value};
        EXPECT_EQ(find_working_ffmpeg(in, reg), c.expected) << c.env.value_or("<unset>") << " | " << c.path_value;
    }
}

// A candidate that only started slowly (a busy machine) is looked for again at the next use;
// an answer, or a search that found nothing without a time-out, stays.
TEST(FfmpegLocate, ASearchCutShortByATimeOutIsMadeAgain) {
    TempDir dir;
    MediaProcessRegistry reg;
    bool timed_out = false;
    // With exec the shell becomes the sleep, so one process is all there is to kill. The sleep
    // would end with success after 30 seconds, so the search must give up sooner for the result
    // below to be empty.
    const auto hangs = write_script(dir.file("hangs"), "exec sleep 30\n");
    EXPECT_EQ(find_working_ffmpeg(LocateInputs{hangs, std::nullopt, ""}, reg, &timed_out), std::nullopt);
    EXPECT_TRUE(timed_out);
    const auto fails = write_script(dir.file("fails"), "exit 1\n");
    EXPECT_EQ(find_working_ffmpeg(LocateInputs{fails, std::nullopt, ""}, reg, &timed_out), std::nullopt);
    // The flag was left true by the first search, so the second must write false and not merely
    // leave it alone.
    EXPECT_FALSE(timed_out);

    struct Answer {
        std::optional<std::string> program;
        bool timed_out;
    };
    // Two searches for the first case: a time-out, then an answer that the remaining uses share.
    // Finding nothing without a time-out settles it after one search, and repeated time-outs stop
    // being retried at kMaxTries.
    struct Case {
        std::vector<Answer> answers;  // what each search finds, in order
        std::optional<std::string> settled;
        int searches;  // made by five uses
    } cases[] = {
        {{{std::nullopt, true}, {"/usr/bin/ffmpeg", false}}, "/usr/bin/ffmpeg", 2},
        {{{std::nullopt, false}}, std::nullopt, 1},
        {{{"/opt/ffmpeg", false}}, "/opt/ffmpeg", 1},
        {{{std::nullopt, true}, {std::nullopt, true}, {std::nullopt, true}}, std::nullopt, FfmpegLocation::kMaxTries},
    };
    for (const auto& c : cases) {
        int searches = 0;
        FfmpegLocation location([&](bool* slow) {
            // The index stops at the last answer, so a search too many repeats that answer and
            // shows up in the count instead of throwing.
            const Answer& a = c.answers.at(std::min<std::size_t>(searches, c.answers.size() - 1));
            ++searches;
            *slow = a.timed_out;
            return a.program;
        });
        std::optional<std::string> last;
        // Five uses of one location: the count shows which of them searched and which took the
        // remembered result.
        for (int use = 0; use < 5; ++use) last = location.get();
        EXPECT_EQ(last, c.settled) << searches;
        EXPECT_EQ(searches, c.searches);
    }
}

TEST(FfmpegLocate, ProgramBesideTheExecutableComesBeforePath) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("app"));
    std::filesystem::create_directories(dir.file("bin"));
    const auto beside = write_script(dir.file("app") + "/ffmpeg", "exit 0\n");
    const auto on_path = write_script(dir.file("bin") + "/ffmpeg", "exit 0\n");
    const auto env_val = write_script(dir.file("env"), "exit 0\n");
    // The three inputs are the value from the environment, the directory of the executable and the
    // PATH text. A program named ffmpeg is looked for in the last two, while the first is a
    // program path itself.
    LocateInputs in{env_val, dir.file("app"), dir.file("bin")};
    // The order matters because the search takes the first candidate that works: the explicit
    // setting wins, then the program beside the executable, then PATH.
    EXPECT_EQ(ffmpeg_candidates(in), (std::vector<std::string>{env_val, beside, on_path}));
}

}  // namespace
}  // namespace kestil::video
