// The command line of the executable's helper mode:
//
//   kestil --ntfs-index-helper SOCKET SESSION PARENT
//
// SOCKET is the absolute path of the application's listening socket, whose file name is
// "ormela-fast-index-" followed by SESSION, 32 hexadecimal digits naming the session; PARENT is
// the application's process id in decimal. Nothing may follow. The session's secret nonce is not
// on the command line (any local user may read that): it comes as one line on standard input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestil::fast_index {

inline constexpr std::string_view kHelperSwitch = "--ntfs-index-helper";
inline constexpr std::string_view kSocketNamePrefix = "ormela-fast-index-";

struct HelperArgs {
    std::string socket_path;
    std::string session_id;
    std::uint32_t parent_pid = 0;
};

// The checks in order, the first failure deciding: the session is 32 hexadecimal digits and no
// argument follows PARENT, else `fastIndex.helperArgsInvalid`; SOCKET is absolute and its file
// name is the prefix followed by the session exactly as given, else `fastIndex.helperArgsInvalid`;
// PARENT is an optional "+" and decimal digits of a non-zero 32-bit value, else
// `fastIndex.parentPidInvalid`. Texts translated in the process locale.
Result<HelperArgs> parse_helper_args(std::string_view socket_path, std::string_view session_id,
                                     std::string_view parent_pid, bool extra_argument);

// The socket's file name for a session.
std::string socket_name(std::string_view session_id);

// The arguments after the program: the switch, then SOCKET, SESSION and PARENT.
std::vector<std::string> helper_arguments(const std::string& socket_path, const std::string& session_id,
                                          std::uint32_t parent_pid);

}  // namespace kestil::fast_index
