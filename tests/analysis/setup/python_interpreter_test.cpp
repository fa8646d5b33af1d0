// The interpreter search against stand-in interpreters: the candidates, the version rule,
// the program lookup, and the probe's time limit and stop.
#include <gtest/gtest.h>

#include <thread>

#include "analysis/tags/runtime/worker_slot.h"
#include "analysis/tags/setup/python_interpreter.h"
#include "tests/support/auto_tags/setup_rig.h"

using namespace kestil;
using namespace kestil::tags;
using kestil::testing::process_ended;
using kestil::testing::read_text;
using kestil::testing::TempDir;
using kestil::testing::write_script;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// A stand-in that answers the version probe with `version` (or fails with `code`).
std::string fake_python(const TempDir& dir, const std::string& name, const std::string& version, int code = 0) {
    return write_script(dir.file(name), "[ \"$1\" = -c ] || exit 9\nprintf '" + version + "'\nexit " +
                                             std::to_string(code) + "\n");
}

InterpreterSearch search_of(std::vector<std::string> programs, milliseconds limit = kInterpreterProbeLimit) {
    InterpreterSearch s;
    for (auto& p : programs) s.candidates.push_back({std::move(p), {}});
    s.path_value = "/usr/bin:/bin";
    s.probe_limit = limit;
    return s;
}

std::string find_error(const InterpreterSearch& search) {
    std::atomic<bool> stop{false};
    auto found = find_python_interpreter(search, stop);
    EXPECT_FALSE(found.ok());
    return found.ok() ? found->program : found.error();
}

}  // namespace

TEST(InterpreterCandidates, TheOverrideAloneElseTheVersionedNames) {
    EXPECT_EQ(interpreter_candidates(std::string("/opt/py/bin/python3")),
              (std::vector<InterpreterCandidate>{{"/opt/py/bin/python3", {}}}));
    EXPECT_EQ(interpreter_candidates(std::string()), (std::vector<InterpreterCandidate>{{"", {}}}));
    std::vector<std::string> names;
    for (const auto& c : interpreter_candidates(std::nullopt)) names.push_back(c.program);
    EXPECT_EQ(names, (std::vector<std::string>{"python3.12", "python3.13", "python3.11", "python3.10", "python3",
                                               "python"}));
}

TEST(InterpreterCandidates, NamesAreLookedUpInAbsoluteDirectoriesOnly) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("bin"));
    const std::string python = write_script(dir.file("bin/python3"), "exit 0\n");
    EXPECT_EQ(resolve_program("python3", "relative:" + dir.file("bin")).value(), python);
    EXPECT_FALSE(resolve_program("python3", ".:bin:").ok());
    EXPECT_FALSE(resolve_program("./python3", dir.file("bin")).ok());
    EXPECT_FALSE(resolve_program("bin/python3", dir.file("bin")).ok());
    EXPECT_EQ(resolve_program(python, "").value(), python);
    EXPECT_FALSE(resolve_program("", dir.file("bin")).ok());
}

TEST(InterpreterVersion, OnlyATrimmedThreeTenToThreeFourteenIsAccepted) {
    EXPECT_EQ(probe_output_version("3.12\r\n"), "3.12");
    EXPECT_EQ(probe_output_version(" \t3.11 \n"), "3.11");
    EXPECT_EQ(probe_output_version("3.\xff"), "3.\xEF\xBF\xBD");
    for (const char* v : {"3.10", "3.11", "3.12", "3.13", "3.14"}) EXPECT_TRUE(is_supported_python_version(v)) << v;
    for (const char* v : {"3.9", "3.15", "3.12.1", "2.7", "", "3.1"}) EXPECT_FALSE(is_supported_python_version(v)) << v;
}

TEST(InterpreterSearch, TakesTheFirstSupportedAndRemembersTheLastVersion) {
    TempDir dir;
    const std::string old9 = fake_python(dir, "py39", "3.9\\n");
    const std::string broken = fake_python(dir, "broken", "3.12\\n", 1);
    const std::string old8 = fake_python(dir, "py38", "3.8\\n");
    const std::string good = fake_python(dir, "py312", "3.12\\r\\n");
    std::atomic<bool> stop{false};

    auto found = find_python_interpreter(search_of({old9, broken, good, old8}), stop);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->program, good);

    EXPECT_EQ(find_error(search_of({old9, broken, old8})), "auto-tag-error:python_unsupported:3.8");
    EXPECT_EQ(find_error(search_of({broken, dir.file("missing"), "no-such-python-here"})),
              "auto-tag-error:python_missing");
    EXPECT_EQ(find_error(search_of({fake_python(dir, "point", "3.12.1")})), "auto-tag-error:python_unsupported:3.12.1");
}

TEST(InterpreterSearch, TheProbeRunsWithUtf8ModeAndNoInput) {
    TempDir dir;
    const std::string python = write_script(
        dir.file("python"), "[ \"$PYTHONUTF8\" = 1 ] || exit 3\nread line && exit 4\necho 3.11\n");
    std::atomic<bool> stop{false};
    auto found = find_python_interpreter(search_of({python}), stop);
    ASSERT_TRUE(found.ok()) << found.error();
}

TEST(InterpreterSearch, AHangingInterpreterIsGivenUpAtTheTimeLimit) {
    TempDir dir;
    const std::string pid_file = dir.file("pid");
    const std::string hanging = write_script(dir.file("hang"), "echo $$ > " + pid_file + "\nexec sleep 60\n");
    const std::string good = fake_python(dir, "good", "3.11");
    std::atomic<bool> stop{false};
    const auto started = Clock::now();
    auto found = find_python_interpreter(search_of({hanging, good}, milliseconds(300)), stop);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->program, good);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(process_ended(std::stol(read_text(pid_file))));
    EXPECT_EQ(find_error(search_of({hanging}, milliseconds(300))), "auto-tag-error:python_missing");
}

TEST(InterpreterSearch, AStopEndsAHangingProbeAtOnce) {
    TempDir dir;
    const std::string pid_file = dir.file("pid");
    const std::string hanging = write_script(dir.file("hang"), "echo $$ > " + pid_file + "\nexec sleep 60\n");
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(300));
        stop.store(true);
    });
    const auto started = Clock::now();
    auto found = find_python_interpreter(search_of({hanging, hanging}, std::chrono::minutes(10)), stop);
    stopper.join();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), kSetupCancelled);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(process_ended(std::stol(read_text(pid_file))));

    stop.store(true);  // already set: no candidate runs
    std::filesystem::remove(pid_file);
    auto again = find_python_interpreter(search_of({hanging}), stop);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), kSetupCancelled);
    EXPECT_FALSE(std::filesystem::exists(pid_file));
}
