// Reading user-dirs.dirs: shell-style assignments written by xdg-user-dirs-update.
#include "platform/desktop/xdg_user_dirs.h"

#include <fstream>
#include <sstream>

#include "common/path_key.h"

namespace kestil::platform {

namespace {

// The result is a view into the caller's buffer. A trailing carriage return is cut as well, so
// files with CRLF line ends parse the same way.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The text between the double quotes with backslash escapes undone; none when unquoted.
std::optional<std::string> unquote(std::string_view v) {
    // The size check is needed because a lone quote is both front and back, and size() - 2 would
    // then wrap around.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Steps over the backslash and keeps whatever follows it, so an escaped quote never
        // reaches the test below: a\"b gives a"b, while a bare quote inside rejects the value.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        else if (v[i] == '"') return std::nullopt;
        out.push_back(v[i]);
    }
    return out;
}

}  // namespace

std::map<std::string, std::string> parse_user_dirs(std::string_view text, std::string_view home) {
    std::map<std::string, std::string> dirs;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line may lack its newline; pos then becomes size + 1, which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        const auto line = trim_blanks(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto key = trim_blanks(line.substr(0, eq));
        // More than 8 characters leaves at least one between the 4 of the prefix and the 4 of the
        // suffix; XDG_DIR, where the two overlap, is refused.
        if (key.size() <= 8 || key.substr(0, 4) != "XDG_" || key.substr(key.size() - 4) != "_DIR") continue;
        auto value = unquote(trim_blanks(line.substr(eq + 1)));
        if (!value) continue;
        std::string path;
        // The slash is part of the test so that $HOMEWORK/x does not match. substr(5) keeps it:
        // with home /home/u, $HOME/Music gives /home/u/Music.
        if (*value == "$HOME" || value->rfind("$HOME/", 0) == 0)
            path = std::string(home) + value->substr(5);
        else if (!value->empty() && value->front() == '/')
            path = *value;
        else
            continue;
        path = trim_path_separators(path);
        if (path.empty() || path == trim_path_separators(home)) continue;
        // A later valid line for the same key replaces the earlier one.
        dirs[std::string(key.substr(4, key.size() - 8))] = path;
    }
    return dirs;
}

std::map<std::string, std::string> read_user_dirs(std::string_view home,
                                                  const std::optional<std::string>& xdg_config_home) {
    std::string config_dir;
    if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/')
        config_dir = *xdg_config_home;
    else if (!home.empty())
        config_dir = join_path(home, ".config");
    else
        return {};
    std::ifstream in(join_path(config_dir, "user-dirs.dirs"), std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse_user_dirs(text.str(), home);
}

}  // namespace kestil::platform
