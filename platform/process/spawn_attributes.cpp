// Signals, group and argument list of the children we start.
#include "platform/process/spawn_attributes.h"

namespace kestil::platform {

int set_child_signals_and_group(SpawnAttributes& setup, ChildGroup group) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (group == ChildGroup::own_group) {
        // Here just the listed signals are reset; others that this process ignores stay ignored in
        // the child.
        sigemptyset(&defaults);
        for (int s : kChildDefaultSignals) sigaddset(&defaults, s);
        // Group 0 means a new group whose id is the child's own pid.
        posix_spawnattr_setpgroup(&setup.attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    } else {
        sigfillset(&defaults);
        // A new session brings a new process group with it, so no group is set.
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    // The values set above take effect only through these flags.
    return posix_spawnattr_setflags(&setup.attr, flags);
}

std::vector<char*> child_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // Two extra places: the program name and the closing null.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::uint32_t exit_code_of(const siginfo_t& info) {
    // si_status holds an exit status for CLD_EXITED, otherwise a signal number: SIGSEGV (11) gives
    // 139.
    if (info.si_code == CLD_EXITED) return static_cast<std::uint32_t>(info.si_status);
    return 128u + static_cast<std::uint32_t>(info.si_status);
}

}  // namespace kestil::platform
