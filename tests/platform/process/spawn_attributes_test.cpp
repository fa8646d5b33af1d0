// What every child is started with: its argument list and how its end is reported.
#include "platform/process/spawn_attributes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestil::platform {
namespace {

TEST(ChildArgv, ProgramThenArgumentsThenNull) {
    const std::vector<std::vector<std::string>> cases = {{}, {"-v"}, {"a b", "", "--x=1"}};
    const std::string program = "/usr/bin/prog";
    for (const auto& args : cases) {
        const std::vector<char*> argv = child_argv(program, args);
        ASSERT_EQ(argv.size(), args.size() + 2);
        EXPECT_EQ(argv.front(), program.c_str());
        for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(argv[i + 1], args[i].c_str());
        EXPECT_EQ(argv.back(), nullptr);
    }
}

struct EndCase {
    int how;     // si_code
    int status;  // si_status: the exit status or the signal
    std::uint32_t code;
};

TEST(ChildExitCode, StatusOrOneHundredTwentyEightPlusTheSignal) {
    const EndCase cases[] = {{CLD_EXITED, 0, 0},         {CLD_EXITED, 3, 3},          {CLD_EXITED, 255, 255},
                             {CLD_KILLED, SIGKILL, 137}, {CLD_KILLED, SIGTERM, 143}, {CLD_DUMPED, SIGSEGV, 139}};
    for (const auto& c : cases) {
        siginfo_t info{};
        info.si_code = c.how;
        info.si_status = c.status;
        EXPECT_EQ(exit_code_of(info), c.code) << c.how << " " << c.status;
    }
}

}  // namespace
}  // namespace kestil::platform
