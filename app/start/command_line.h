// What the program accepts on its command line, read before anything is set up: a request for
// the usage is answered and the program ends, and an argument it does not know is refused with
// the usage, as command-line programs do, instead of starting with the default data folder.
//
// A person types --serve-http[=HOST:PORT] or --help (-h); the program itself adds
// --after-update when an update starts the new version, and starts its fast-index helper with
// --ntfs-index-helper first (that mode is chosen before this reading).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestil::app {

struct CommandLineReading {
    enum class Verdict { run, help, refused };
    Verdict verdict = Verdict::run;
    std::string problem;  // for `refused`: what is wrong, translated
};

// `args`: the process arguments after the program name; texts in `locale_code` ("ja", "en").
CommandLineReading read_command_line(const std::vector<std::string>& args, std::string_view locale_code);

// The usage in `locale_code`, ending with a line feed.
std::string usage_text(std::string_view locale_code);

// The language of the terminal a person types in: "ja" when LC_ALL, else LC_MESSAGES, else LANG
// (the first of them that is set and not empty) names Japanese, "en" otherwise. The options
// are not read for this: answering --help touches no data folder.
std::string command_line_locale(const std::optional<std::string>& lc_all, const std::optional<std::string>& lc_messages,
                                const std::optional<std::string>& lang);

// Writes the usage (stdout) or the refusal and the usage (stderr); the exit code, or none when
// the program runs.
std::optional<int> answer_command_line(const std::vector<std::string>& args);

inline constexpr int kExitUsage = 2;

}  // namespace kestil::app
