// The interpreter search against stand-in interpreters: the candidates, the version rule,
// the program lookup, and the probe's time limit and stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
    // The version becomes part of printf's format, so "3.9\\n" in a test reaches the shell as \n
    // and is printed as a line end. A call without -c exits with 9, and a non-zero code still
    // prints the version before failing.
    return write_script(dir.file(name), "[ \"$1\" = -c ] || exit 9\nprintf '" + version + "'\nexit " +
                                             std::to_string(code) + "\n");
}

// The fixed path_value keeps the lookup of bare names independent of the PATH the tests run under.
// No requirements list is set here; tests that need one add it afterwards.
InterpreterSearch search_of(std::vector<std::string> programs, milliseconds limit = kInterpreterProbeLimit) {
    InterpreterSearch s;
    for (auto& p : programs) s.candidates.push_back({std::move(p), {}});
    s.path_value = "/usr/bin:/bin";
    s.probe_limit = limit;
    return s;
}

// If an interpreter is found against expectation, its program is returned, so the caller's failed
// comparison names it.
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
    // An override set to the empty string still stands alone as a candidate. Only an unset one
    // brings in the versioned names.
    EXPECT_EQ(interpreter_candidates(std::string()), (std::vector<InterpreterCandidate>{{"", {}}}));
    std::vector<std::string> names;
    for (const auto& c : interpreter_candidates(std::nullopt)) names.push_back(c.program);
    EXPECT_EQ(names, (std::vector<std::string>{"python3.12", "python3.13", "python3.11", "python3.10", "python3",
                                               "python", "/usr/bin/python3"}));
}

TEST(InterpreterCandidates, NamesAreLookedUpInAbsoluteDirectoriesOnly) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("bin"));
    const std::string python = write_script(dir.file("bin/python3"), "exit 0\n");
    // The relative entry is skipped and the search goes on to the absolute one.
    EXPECT_EQ(resolve_program("python3", "relative:" + dir.file("bin")).value(), python);
    // The trailing colon leaves an empty entry, which a shell would take as the current directory;
    // it is refused like "." and "bin".
    EXPECT_FALSE(resolve_program("python3", ".:bin:").ok());
    // A name with a slash is not searched for on the path, and a relative one is refused outright.
    // An absolute program is taken even with an empty path.
    EXPECT_FALSE(resolve_program("./python3", dir.file("bin")).ok());
    EXPECT_FALSE(resolve_program("bin/python3", dir.file("bin")).ok());
    EXPECT_EQ(resolve_program(python, "").value(), python);
    EXPECT_FALSE(resolve_program("", dir.file("bin")).ok());
}

TEST(InterpreterVersion, OnlyATrimmedThreeTenToThreeFourteenIsAccepted) {
    EXPECT_EQ(probe_output_version("3.12\r\n"), "3.12");
    EXPECT_EQ(probe_output_version(" \t3.11 \n"), "3.11");
    // The byte FF is not valid UTF-8 and is replaced by U+FFFD, the bytes EF BF BD, so the version
    // can go into an error text.
    EXPECT_EQ(probe_output_version("3.\xff"), "3.\xEF\xBF\xBD");
    for (const char* v : {"3.10", "3.11", "3.12", "3.13", "3.14"}) EXPECT_TRUE(is_supported_python_version(v)) << v;
    // The version is compared as text, not as a number: "3.1" is refused although 3.10 is
    // supported, and "3.12.1" is refused for its third part.
    for (const char* v : {"3.9", "3.15", "3.12.1", "2.7", "", "3.1"}) EXPECT_FALSE(is_supported_python_version(v)) << v;
}

TEST(InterpreterSearch, TakesTheFirstSupportedAndRemembersTheLastVersion) {
    TempDir dir;
    const std::string old9 = fake_python(dir, "py39", "3.9\\n");
    // Prints a supported version but exits with 1, so its answer must not count.
    const std::string broken = fake_python(dir, "broken", "3.12\\n", 1);
    const std::string old8 = fake_python(dir, "py38", "3.8\\n");
    const std::string good = fake_python(dir, "py312", "3.12\\r\\n");
    std::atomic<bool> stop{false};

    auto found = find_python_interpreter(search_of({old9, broken, good, old8}), stop);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->program, good);

    EXPECT_EQ(find_error(search_of({old9, broken, old8})), "auto-tag-error:python_unsupported:3.8");
    // When no candidate gives a version at all, the error is "missing" and not "unsupported".
    EXPECT_EQ(find_error(search_of({broken, dir.file("missing"), "no-such-python-here"})),
              "auto-tag-error:python_missing");
    EXPECT_EQ(find_error(search_of({fake_python(dir, "point", "3.12.1")})), "auto-tag-error:python_unsupported:3.12.1");
}

// Another Python found first on PATH without the packages must not make the environment
// while a later candidate (the system's python3) has them all.
TEST(InterpreterSearch, PrefersTheFirstWhosePackagesSatisfyTheList) {
    TempDir dir;
    // The temporary stream is closed at the end of the statement, so the list is complete on disk
    // before a probe reads it.
    std::ofstream(dir.file("requirements.txt")) << "numpy>=1.24\n";
    // Each stand-in answers only when handed the list the environment installs.
    const auto answering = [&](const std::string& name, const std::string& answer) {
        return write_script(dir.file(name), "[ \"$1\" = -c ] && [ \"$3\" = " + dir.file("requirements.txt") +
                                                " ] || exit 9\nprintf '" + answer + "'\n");
    };
    const std::string bare = answering("bare", "3.12\\nmissing: numpy>=1.24\\n");
    const std::string old = answering("old", "3.9\\nsatisfied\\n");
    const std::string full = answering("full", "3.11\\nsatisfied\\n");
    const std::string quiet = answering("quiet", "3.13\\n");
    std::atomic<bool> stop{false};
    auto search = [&](std::vector<std::string> programs) {
        InterpreterSearch s = search_of(std::move(programs));
        s.requirements = dir.file("requirements.txt");
        return find_python_interpreter(s, stop);
    };

    // bare is supported but lacks numpy, and old has the packages but is 3.9. So full, the last,
    // is chosen, which shows that the search goes on past a supported version that lacks
    // something.
    auto found = search({bare, old, full});
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->program, full);
    EXPECT_EQ(found->version, "3.11");
    EXPECT_TRUE(found->satisfies);

    // None satisfies: the first supported, with what it lacks.
    found = search({quiet, bare, old});
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->program, quiet);
    EXPECT_FALSE(found->satisfies);
    // quiet prints a version and no second line. That counts as not satisfied, with nothing known
    // to be missing.
    EXPECT_EQ(found->missing, "");
    // With the order turned round bare comes first and is chosen, so among candidates that do not
    // satisfy the list, position decides.
    found = search({bare, quiet});
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->program, bare);
    EXPECT_EQ(found->missing, "numpy>=1.24");
}

// The probe itself, run by the system's interpreter against lists it can and cannot satisfy.
TEST(InterpreterSearch, TheProbeReadsTheListAgainstWhatIsInstalled) {
    if (!std::filesystem::exists(kSystemPython)) GTEST_SKIP() << "no " << kSystemPython;
    TempDir dir;
    // Comments and blank lines ask for nothing, so a list made up of them is satisfied.
    std::ofstream(dir.file("none.txt")) << "# nothing but a comment\n\n";
    // Only the first entry may be reported: its trailing comment is cut off, and the pip line
    // after it has to be met by the installed pip.
    std::ofstream(dir.file("absent.txt")) << "kestil-no-such-package>=1.0  # not installed anywhere\npip>=0.1\n";
    // Here the package is present but its version is too low, so finding the name alone does not
    // satisfy an entry.
    std::ofstream(dir.file("too-new.txt")) << "pip>=999\n";
    struct Case {
        const char* list;
        bool satisfies;
        const char* missing;
    } cases[] = {
        {"none.txt", true, ""},
        {"absent.txt", false, "kestil-no-such-package>=1.0"},
        {"too-new.txt", false, "pip>=999"},
    };
    std::atomic<bool> stop{false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        InterpreterSearch s = search_of({kSystemPython});
        s.requirements = dir.file(c.list);
        auto found = find_python_interpreter(s, stop);
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_EQ(found->satisfies, c.satisfies);
        EXPECT_EQ(found->missing, c.missing);
    }
    // The worker's own list: the set-up installs Debian's packages for it (scripts/install-deps.sh).
    InterpreterSearch s = search_of({kSystemPython});
    s.requirements = std::string(KESTIL_SOURCE_DIR) + "/resources/auto-tags/requirements.txt";
    auto found = find_python_interpreter(s, stop);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_TRUE(found->satisfies) << found->missing;
}

TEST(InterpreterSearch, TheChoiceIsNamedWithWhatItLacks) {
    FoundInterpreter full{"/usr/bin/python3", {}, "3.11", true, ""};
    EXPECT_EQ(interpreter_choice_text(full, "requirements.txt"),
              "[auto-tags] the environment is made with /usr/bin/python3 (Python 3.11), whose packages satisfy "
              "requirements.txt");
    FoundInterpreter bare{"/opt/py/bin/python3.12", {}, "3.12", false, "numpy>=1.24, torch>=1.13.0a0"};
    EXPECT_EQ(interpreter_choice_text(bare, "requirements.txt"),
              "[auto-tags] the environment is made with /opt/py/bin/python3.12 (Python 3.12); pip installs what it "
              "lacks of requirements.txt: numpy>=1.24, torch>=1.13.0a0");
}

TEST(InterpreterSearch, TheProbeRunsWithUtf8ModeAndNoInput) {
    TempDir dir;
    // read succeeds only if a line arrives, so the script exits with 4 when given input and goes
    // on at end of file. Without PYTHONUTF8=1 it exits with 3. Either exit would leave the search
    // without an interpreter.
    const std::string python = write_script(
        dir.file("python"), "[ \"$PYTHONUTF8\" = 1 ] || exit 3\nread line && exit 4\necho 3.11\n");
    std::atomic<bool> stop{false};
    auto found = find_python_interpreter(search_of({python}), stop);
    ASSERT_TRUE(found.ok()) << found.error();
}

TEST(InterpreterSearch, AHangingInterpreterIsGivenUpAtTheTimeLimit) {
    TempDir dir;
    const std::string pid_file = dir.file("pid");
    // The shell writes its own process id and exec then keeps that id for sleep, so the file names
    // the very process that hangs. Without exec, sleep would be a child with another id.
    const std::string hanging = write_script(dir.file("hang"), "echo $$ > " + pid_file + "\nexec sleep 60\n");
    const std::string good = fake_python(dir, "good", "3.11");
    std::atomic<bool> stop{false};
    const auto started = Clock::now();
    auto found = find_python_interpreter(search_of({hanging, good}, milliseconds(300)), stop);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->program, good);
    // Far below the 60 seconds of the sleep, so the probe cannot simply have waited for the script
    // to finish.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(process_ended(std::stol(read_text(pid_file))));
    // A probe that runs out of time has given no version, so a hanging interpreter alone is
    // reported as missing.
    EXPECT_EQ(find_error(search_of({hanging}, milliseconds(300))), "auto-tag-error:python_missing");
}

TEST(InterpreterSearch, AStopEndsAHangingProbeAtOnce) {
    TempDir dir;
    const std::string pid_file = dir.file("pid");
    const std::string hanging = write_script(dir.file("hang"), "echo $$ > " + pid_file + "\nexec sleep 60\n");
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        // The wait gives the script time to write its process id, which is read after the search.
        std::this_thread::sleep_for(milliseconds(300));
        stop.store(true);
    });
    const auto started = Clock::now();
    // The limit of ten minutes rules out the timeout as the reason for the early end. The second
    // hanging candidate shows that a stop ends the whole search and not just the current probe.
    auto found = find_python_interpreter(search_of({hanging, hanging}, std::chrono::minutes(10)), stop);
    // Joined before the ASSERT below, which may return early while the thread is still joinable.
    stopper.join();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), kSetupCancelled);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(process_ended(std::stol(read_text(pid_file))));

    stop.store(true);  // already set: no candidate runs
    // The first search left this file behind. Once it is removed, its absence after the second
    // search shows that the script did not run.
    std::filesystem::remove(pid_file);
    auto again = find_python_interpreter(search_of({hanging}), stop);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), kSetupCancelled);
    EXPECT_FALSE(std::filesystem::exists(pid_file));
}
