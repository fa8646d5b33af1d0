// The XDG user directories (Desktop, Pictures, ...) as the user configured them in
// user-dirs.dirs, read afresh on every call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestil::platform {

// Keys as in the file without the XDG_ prefix and _DIR suffix: "DESKTOP", "PICTURES", "DOCUMENTS",
// "VIDEOS", "DOWNLOAD", ... Values are absolute paths with "$HOME" expanded. Lines that are not
// KEY="value" assignments, values that are neither "$HOME/..." nor absolute, and entries that name
// the home folder itself (the way a directory is switched off) are left out.
std::map<std::string, std::string> parse_user_dirs(std::string_view text, std::string_view home);

// Reads $XDG_CONFIG_HOME/user-dirs.dirs (when that variable is absolute) or
// $HOME/.config/user-dirs.dirs; an unreadable file gives an empty map.
std::map<std::string, std::string> read_user_dirs(std::string_view home,
                                                  const std::optional<std::string>& xdg_config_home);

}  // namespace kestil::platform
